// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/byte_codec.h"

#include "core/errors.h"

void ByteReader::refuse() const { fail("%s", short_message_.c_str()); }

void ByteReader::short_read() {
  if (!short_message_.empty()) refuse();
  // Nothing more is read: every later read is short too.
  ok_ = false;
  at_ = size_;
}
