// SPDX-License-Identifier: GPL-3.0-or-later
// SVG figures. Every panel has the parameter's full range [0, 1] on its x axis, so that
// panels compare at a glance; the posterior densities are Gaussian kernel estimates with the
// bandwidth of the statistics file's mode, on a grid of 101 points: a step of 0.01, about two
// pixel columns of a panel's 202-pixel plot area, drawn as a polyline whose joints do not show
// on a curve as smooth as a kernel estimate.
#include "posterior/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/api.h"
#include "core/errors.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "posterior/posterior_samples.h"
#include "posterior/posterior_stats.h"

namespace {

// Each grid point g sits at g / 100, from 0 to 1; the same index runs through the density vectors,
// the panel's x pixels and the two polylines.
constexpr int DENSITY_POINTS = 101;

// Panel size in pixels, and the room kept around the plot area for the axes and the title.
constexpr double PANEL_W = 260, PANEL_H = 180;
// With these margins a panel's plot area is 260 - 46 - 12 = 202 pixels wide and 180 - 24 - 40 =
// 116 pixels high.
constexpr double LEFT = 46, RIGHT = 12, TOP = 24, BOTTOM = 40;
// The figure's own title and legend above the panels.
constexpr double HEADER_H = 56;

// Besides the flat prior line, this grey also marks the identity line of the cross-validation
// figure and the simulated points of the goodness-of-fit projections.
const char* const COLOR_PRIOR = "#666666";
// Unadjusted samples: their density curve and the open circles of their posterior means.
const char* const COLOR_UNADJUSTED = "#d97a00";
const char* const COLOR_ADJUSTED = "#1f5fbf";
// The dashed line at the mean of the adjusted sample.
const char* const COLOR_MEAN = "#0b2f66";
// The observed data in the goodness-of-fit panels, and the dot on pairwise cells whose adjusted
// theta is not trusted.
const char* const COLOR_OBSERVED = "#c8102e";

// Replaces the four characters that would break SVG text content or a double-quoted attribute with
// their entities; every other byte is copied unchanged.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// Coordinates with one decimal: a tenth of a pixel is finer than any renderer shows.
std::string px(double v) {
  // 32 bytes hold any "%.1f" rendering of a pixel coordinate.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// A label for an axis tick: no trailing zeros ("0.5", "2").
std::string tick_label(double v) {
  char buf[32];
  // Steps added in a loop, or ceil of a small negative times a step, can give a value such as -0
  // or 1e-17; snapping anything below 1e-12 to zero makes such a tick read "0" and not "-0" or
  // "1e-17".
  std::snprintf(buf, sizeof buf, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
  return buf;
}

// Builds one SVG document in memory: the constructor writes the header and a white background,
// each drawing call appends one element, and finish closes the root and returns the text. Elements
// paint in call order, so later calls draw on top; finish must come last, since anything appended
// after it would land outside the root element.
class Svg {
 public:
  Svg(double width, double height) {
    // The viewBox equals the width and height, so one user unit is one pixel and every coordinate
    // below is in pixels.
    s_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << px(width) << "\" height=\""
       << px(height) << "\" viewBox=\"0 0 " << px(width) << " " << px(height)
       << "\" font-family=\"sans-serif\" font-size=\"11\">\n"
       << "<rect x=\"0\" y=\"0\" width=\"" << px(width) << "\" height=\"" << px(height)
       << "\" fill=\"white\"/>\n";
  }
  // A null `dash` draws a solid line; otherwise the string is used as the stroke-dasharray
  // pattern, such as "2 3".
  void line(double x1, double y1, double x2, double y2, const char* color, double width,
            const char* dash = nullptr) {
    s_ << "<line x1=\"" << px(x1) << "\" y1=\"" << px(y1) << "\" x2=\"" << px(x2) << "\" y2=\""
       << px(y2) << "\" stroke=\"" << color << "\" stroke-width=\"" << width << "\"";
    if (dash) s_ << " stroke-dasharray=\"" << dash << "\"";
    s_ << "/>\n";
  }
  // A null `stroke` leaves the rectangle without an outline; with fill "none" and opacity 0, as in
  // the axes, only the outline shows.
  void rect(double x, double y, double w, double h, const char* fill, double opacity,
            const char* stroke = nullptr) {
    s_ << "<rect x=\"" << px(x) << "\" y=\"" << px(y) << "\" width=\"" << px(w) << "\" height=\""
       << px(h) << "\" fill=\"" << fill << "\" fill-opacity=\"" << opacity << "\"";
    if (stroke) s_ << " stroke=\"" << stroke << "\"";
    s_ << "/>\n";
  }
  // The two vectors are read pairwise by the size of `xs`, so `ys` must be at least as long.
  void polyline(const std::vector<double>& xs, const std::vector<double>& ys, const char* color,
                double width, const char* dash = nullptr) {
    s_ << "<polyline fill=\"none\" stroke=\"" << color << "\" stroke-width=\"" << width << "\"";
    if (dash) s_ << " stroke-dasharray=\"" << dash << "\"";
    s_ << " points=\"";
    // Points are written as "x,y" pairs separated by single spaces.
    for (size_t i = 0; i < xs.size(); ++i) s_ << (i ? " " : "") << px(xs[i]) << "," << px(ys[i]);
    s_ << "\"/>\n";
  }
  void circle(double x, double y, double r, const char* fill, double opacity,
              const char* stroke = nullptr) {
    s_ << "<circle cx=\"" << px(x) << "\" cy=\"" << px(y) << "\" r=\"" << r << "\" fill=\"" << fill
       << "\" fill-opacity=\"" << opacity << "\"";
    if (stroke) s_ << " stroke=\"" << stroke << "\" stroke-width=\"1\"";
    s_ << "/>\n";
  }
  // `rotate` is in degrees about the anchor point (x, y); -90 turns the text to read upwards, as
  // for the y-axis labels and the column names of the heat map.
  void text(double x, double y, const std::string& t, const char* anchor = "start",
            double size = 11, bool bold = false, double rotate = 0, const char* fill = nullptr) {
    s_ << "<text x=\"" << px(x) << "\" y=\"" << px(y) << "\" text-anchor=\"" << anchor << "\"";
    if (fill) s_ << " fill=\"" << fill << "\"";
    // The root element already sets font-size 11, so the attribute is written only for other
    // sizes.
    if (size != 11) s_ << " font-size=\"" << size << "\"";
    if (bold) s_ << " font-weight=\"bold\"";
    if (rotate != 0)
      s_ << " transform=\"rotate(" << rotate << " " << px(x) << " " << px(y) << ")\"";
    s_ << ">" << escaped(t) << "</text>\n";
  }
  // Returns the whole document; the stream keeps its contents, so a further call would append a
  // second closing tag.
  std::string finish() {
    s_ << "</svg>\n";
    return s_.str();
  }

 private:
  // The document under construction, filled in call order by the methods above.
  std::ostringstream s_;
};

// A tick step of 1, 2 or 5 times a power of ten giving at most about five ticks up to `top`.
double tick_step(double top) {
  // Example: top = 1.08 gives raw 0.216 and power 0.1; 0.1 and 0.2 fall short of 0.216, so the
  // step is 0.5 and the ticks are 0, 0.5 and 1. For top = 3.5 the step is 1.
  const double raw = top / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // 10 is among the candidates, so for any finite positive raw value the loop returns; the line
  // after it is reached only when no comparison holds.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

// The plot area of a panel and its mapping from data to pixels.
struct Frame {
  // The origin of the plot area is its top-left corner in pixels; the data x range is always [0,
  // 1].
  double x0, y0, w, h;  // plot area, pixels
  double ymax;          // the y value at the top
  double x(double v) const { return x0 + v * w; }
  // SVG y grows downwards, so v = 0 maps to the bottom edge y0 + h and v = ymax to the top edge
  // y0.
  double y(double v) const { return y0 + h - v / ymax * h; }
};

// Axes with ticks and labels; x runs over [0, 1], y over [0, ymax].
void draw_axes(Svg& svg, const Frame& f, const std::string& xlabel, const std::string& ylabel) {
  // Frames the plot area with a grey outline and no fill.
  svg.rect(f.x0, f.y0, f.w, f.h, "none", 0, "#999999");
  for (int i = 0; i <= 4; ++i) {
    // x ticks at 0, 0.25, 0.5, 0.75 and 1, fixed because every panel of this frame spans the
    // parameter's whole range.
    const double v = i * 0.25;
    svg.line(f.x(v), f.y0 + f.h, f.x(v), f.y0 + f.h + 4, "#333333", 1);
    svg.text(f.x(v), f.y0 + f.h + 15, tick_label(v), "middle", 10);
  }
  const double step = tick_step(f.ymax);
  // The factor 1 + 1e-9 keeps the last tick when repeated addition of the step lands a hair above
  // ymax.
  for (double v = 0; v <= f.ymax * (1 + 1e-9); v += step) {
    svg.line(f.x0 - 4, f.y(v), f.x0, f.y(v), "#333333", 1);
    svg.text(f.x0 - 6, f.y(v) + 3.5, tick_label(v), "end", 10);
  }
  svg.text(f.x0 + f.w / 2, f.y0 + f.h + 30, xlabel, "middle");
  svg.text(f.x0 - 34, f.y0 + f.h / 2, ylabel, "middle", 11, false, -90);
}

// A plot area over arbitrary ranges (the goodness-of-fit figure's D and component axes).
struct RangeFrame {
  double x0, y0, w, h;  // plot area, pixels
  double xmin, xmax, ymin, ymax;
  // Maps xmin to the left edge and xmax to the right; the ranges come from padded_range, whose
  // widths are never zero.
  double x(double v) const { return x0 + (v - xmin) / (xmax - xmin) * w; }
  double y(double v) const { return y0 + h - (v - ymin) / (ymax - ymin) * h; }
};

// A range [lo, hi] widened by 5% on each side, or to a unit around a single value.
void padded_range(double lo, double hi, double* from, double* to) {
  // Also taken when either bound is NaN, since every comparison with NaN is false; then the range
  // is lo - 0.5 to lo + 0.5.
  if (!(hi > lo)) {
    *from = lo - 0.5;
    *to = lo + 0.5;
    return;
  }
  *from = lo - 0.05 * (hi - lo);
  *to = hi + 0.05 * (hi - lo);
}

// Same layout as draw_axes, but the ticks are multiples of a round step inside [xmin, xmax] and
// [ymin, ymax] and not fixed quarters.
void draw_range_axes(Svg& svg, const RangeFrame& f, const std::string& xlabel,
                     const std::string& ylabel) {
  svg.rect(f.x0, f.y0, f.w, f.h, "none", 0, "#999999");
  const double xs = tick_step(f.xmax - f.xmin);
  // The first tick is the smallest multiple of the step at or above xmin: for xmin = 0.18 and step
  // 0.1 it is 0.2. The added 1e-12 keeps the last tick when xmax is zero or negative, where the
  // relative tolerance alone would not help.
  for (double v = std::ceil(f.xmin / xs) * xs; v <= f.xmax * (1 + 1e-9) + 1e-12; v += xs) {
    svg.line(f.x(v), f.y0 + f.h, f.x(v), f.y0 + f.h + 4, "#333333", 1);
    svg.text(f.x(v), f.y0 + f.h + 15, tick_label(v), "middle", 10);
  }
  const double ys = tick_step(f.ymax - f.ymin);
  for (double v = std::ceil(f.ymin / ys) * ys; v <= f.ymax * (1 + 1e-9) + 1e-12; v += ys) {
    svg.line(f.x0 - 4, f.y(v), f.x0, f.y(v), "#333333", 1);
    svg.text(f.x0 - 6, f.y(v) + 3.5, tick_label(v), "end", 10);
  }
  svg.text(f.x0 + f.w / 2, f.y0 + f.h + 30, xlabel, "middle");
  svg.text(f.x0 - 34, f.y0 + f.h / 2, ylabel, "middle", 11, false, -90);
}

// Bars of the null distribution of D: 20 bins over the null values and the observed D.
constexpr int NULL_BINS = 20;

// Draws one panel at (left, top): a 20-bin histogram of the null values of D, the observed D as a
// red vertical line, and the p-value in the title.
void draw_null_histogram(Svg& svg, double left, double top, const GofResult& r) {
  // Starting from the observed value makes sure the observed line lies inside the range even when
  // it is more extreme than every null value.
  double lo = r.observed, hi = r.observed;
  for (double d : r.null) {
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  double from, to;
  // Example: D values between 0.2 and 0.6 give the range 0.18 to 0.62; a lower bound below 0 is
  // clamped both before and after padding so that the axis never shows negative D.
  padded_range(std::max(0.0, lo), hi, &from, &to);
  // When padding takes the range below zero, the axis still starts at 0 and the histogram keeps
  // its upper padding.
  from = std::max(0.0, from);
  std::vector<int> counts(NULL_BINS, 0);
  // With the range 0.18 to 0.62 each bin is 0.022 wide.
  const double bin = (to - from) / NULL_BINS;
  for (double d : r.null) {
    const int b = static_cast<int>((d - from) / bin);
    // Clamping the bin index puts a value on the upper edge, or one rounded outside the range,
    // into the first or last bin.
    ++counts[std::max(0, std::min(NULL_BINS - 1, b))];
  }
  // Starting at 1 keeps the y range positive when the null sample is empty, so the frame never
  // divides by zero.
  int most = 1;
  for (int c : counts) most = std::max(most, c);
  // The 8% above the tallest bar leaves room under the frame's top edge.
  const RangeFrame f{
      left + LEFT, top + TOP,  PANEL_W - LEFT - RIGHT, PANEL_H - TOP - BOTTOM, from, to,
      0.0,         most * 1.08};
  char title[96];
  // Populations are 0-based in GofResult and shown 1-based.
  std::snprintf(title, sizeof title, "Population %d: %s (p = %.3g)", r.population + 1,
                r.fst ? "Fst" : "Fis", r.p_value);
  svg.text(f.x0 + f.w / 2, top + 15, title, "middle", 11, true);
  for (int b = 0; b < NULL_BINS; ++b)
    if (counts[b] > 0)
      svg.rect(f.x(from + b * bin), f.y(counts[b]), f.w / NULL_BINS, f.y(0) - f.y(counts[b]),
               COLOR_ADJUSTED, 0.5);
  // Drawn after the bars so that the observed line stays visible over them.
  svg.line(f.x(r.observed), f.y0, f.x(r.observed), f.y0 + f.h, COLOR_OBSERVED, 2);
  draw_range_axes(svg, f, std::string("D of the ") + (r.fst ? "Fst" : "Fis") + " statistics",
                  "data sets");
}

void draw_projection(Svg& svg, double left, double top, const GofProjection& g) {
  // The observed point takes part in the ranges, so its red circle always falls inside the frame.
  double xlo = g.observed_x, xhi = g.observed_x, ylo = g.observed_y, yhi = g.observed_y;
  for (size_t i = 0; i < g.x.size(); ++i) {
    xlo = std::min(xlo, g.x[i]);
    xhi = std::max(xhi, g.x[i]);
    ylo = std::min(ylo, g.y[i]);
    yhi = std::max(yhi, g.y[i]);
  }
  // The four range fields start at zero and are set by padded_range on the next two lines.
  RangeFrame f{left + LEFT, top + TOP, PANEL_W - LEFT - RIGHT, PANEL_H - TOP - BOTTOM, 0, 0, 0, 0};
  padded_range(xlo, xhi, &f.xmin, &f.xmax);
  padded_range(ylo, yhi, &f.ymin, &f.ymax);
  svg.text(f.x0 + f.w / 2, top + 15, g.title, "middle", 11, true);
  for (size_t i = 0; i < g.x.size(); ++i)
    svg.circle(f.x(g.x[i]), f.y(g.y[i]), 1.6, COLOR_PRIOR, 0.35);
  // The observed point, larger and outlined in black, is drawn after all simulated points so that
  // none covers it.
  svg.circle(f.x(g.observed_x), f.y(g.observed_y), 4, COLOR_OBSERVED, 1, "#000000");
  char xlabel[48], ylabel[48];
  // share_1 and share_2 are fractions; 0.423 becomes the label "PC1 (42%)".
  std::snprintf(xlabel, sizeof xlabel, "PC1 (%.0f%%)", 100 * g.share_1);
  std::snprintf(ylabel, sizeof ylabel, "PC2 (%.0f%%)", 100 * g.share_2);
  draw_range_axes(svg, f, xlabel, ylabel);
}

// The density of a sample over [0, 1], normalised to integrate to 1 over the real line.
std::vector<double> density_on_unit_interval(const std::vector<float>& sample) {
  // Evaluates a kernel density of the sample on the 101-point grid; the result has one value per
  // grid point.
  const int n = static_cast<int>(sample.size());
  std::vector<double> grid(DENSITY_POINTS), density(DENSITY_POINTS);
  // The grid runs from 0 to 1 in steps of 0.01.
  for (int g = 0; g < DENSITY_POINTS; ++g) grid[g] = static_cast<double>(g) / (DENSITY_POINTS - 1);
  // An empty sample gives a curve of zeros, which draws flat along the x axis.
  if (n == 0) return density;
  const SampleMoments m = sample_moments(sample.data(), nullptr, n);
  // A single value has no sample variance, so 0 is passed for it.
  const double h = density_bandwidth(n > 1 ? m.variance : 0.0, n);
  kernel_density(sample.data(), n, h, grid.data(), DENSITY_POINTS, density.data());
  // Divides each sum by n * h, the scaling of a kernel estimate with bandwidth h over n points.
  for (double& d : density) d /= n * h;
  return density;
}

void draw_density_panel(Svg& svg, double left, double top, const std::string& title,
                        const std::string& xlabel, const std::vector<float>& adjusted,
                        const std::vector<float>& unadjusted, double coverage) {
  // Both densities are computed first because the y range of the panel depends on the larger of
  // them.
  const std::vector<double> d_adj = density_on_unit_interval(adjusted);
  const std::vector<double> d_unadj = density_on_unit_interval(unadjusted);
  // The uniform prior on [0, 1] has density 1 everywhere, so starting here keeps the prior's line
  // inside the frame.
  double top_density = 1.0;  // the prior's
  for (double v : d_adj) top_density = std::max(top_density, v);
  for (double v : d_unadj) top_density = std::max(top_density, v);
  // The tallest curve reaches 1 / 1.08 of the plot height, leaving a margin at the top.
  const Frame f{left + LEFT, top + TOP, PANEL_W - LEFT - RIGHT, PANEL_H - TOP - BOTTOM,
                top_density * 1.08};

  svg.text(f.x0 + f.w / 2, top + 15, title, "middle", 11, true);
  // Skipped for an empty adjusted sample: it has no interval and no mean to draw.
  if (!adjusted.empty()) {
    std::vector<float> sorted = adjusted;
    std::sort(sorted.begin(), sorted.end());
    double low, high;
    // narrowest_interval reads the sample in ascending order, hence the sorted copy.
    narrowest_interval(sorted.data(), static_cast<int>(sorted.size()), coverage, &low, &high);
    // At least one pixel wide, so an interval of a single value still shows as a thin band.
    svg.rect(f.x(low), f.y0, std::max(f.x(high) - f.x(low), 1.0), f.h, COLOR_ADJUSTED, 0.15);
    const double mean = sample_moments(adjusted.data(), nullptr, adjusted.size()).mean;
    // The mean is drawn before the curves and the axes, so they paint over it.
    svg.line(f.x(mean), f.y0, f.x(mean), f.y0 + f.h, COLOR_MEAN, 1.5, "4 3");
  }
  std::vector<double> xs(DENSITY_POINTS), ya(DENSITY_POINTS), yu(DENSITY_POINTS);
  for (int g = 0; g < DENSITY_POINTS; ++g) {
    xs[g] = f.x(static_cast<double>(g) / (DENSITY_POINTS - 1));
    ya[g] = f.y(d_adj[g]);
    yu[g] = f.y(d_unadj[g]);
  }
  // The flat prior at density 1 across the whole x range, dotted.
  svg.line(f.x(0), f.y(1), f.x(1), f.y(1), COLOR_PRIOR, 1.2, "2 3");
  // Unadjusted first, so the thicker adjusted curve is drawn on top where they overlap.
  svg.polyline(xs, yu, COLOR_UNADJUSTED, 1.5);
  svg.polyline(xs, ya, COLOR_ADJUSTED, 2);
  draw_axes(svg, f, xlabel, "density");
}

// One legend entry: a short sample of the mark, then its text; returns the next x.
double legend_line(Svg& svg, double x, double y, const char* color, double width, const char* dash,
                   const std::string& label) {
  // A 24-pixel sample of the line, then the label starting 30 pixels from x.
  svg.line(x, y, x + 24, y, color, width, dash);
  svg.text(x + 30, y + 4, label);
  // The text width is estimated at 6.6 pixels a character; for "prior" at x = 12 the next entry
  // starts at 12 + 44 + 33 = 89.
  return x + 44 + 6.6 * label.size();
}

double legend_box(Svg& svg, double x, double y, const char* color, double opacity,
                  const std::string& label) {
  svg.rect(x, y - 6, 24, 12, color, opacity);
  svg.text(x + 30, y + 4, label);
  return x + 44 + 6.6 * label.size();
}

double legend_dot(Svg& svg, double x, double y, const char* color, double opacity,
                  const char* stroke, const std::string& label) {
  svg.circle(x + 12, y, 3.5, color, opacity, stroke);
  svg.text(x + 30, y + 4, label);
  return x + 44 + 6.6 * label.size();
}

// The leaf order of an average-linkage (UPGMA) clustering of the n x n distances `d`:
// clusters merge closest first (ties: the pair of lowest indices), and a merge puts the
// cluster holding the lower population first, so that the order is one reading of the tree
// and close populations sit side by side. NaN distances count as the largest.
std::vector<int> average_linkage_order(int n, const std::vector<double>& d) {
  // Each cluster is a list of population indices in their leaf order; merges keep that order, so
  // the last cluster left is the answer.
  std::vector<std::vector<int>> clusters;
  for (int i = 0; i < n; ++i) clusters.push_back({i});
  auto distance = [&](int i, int j) {
    const double v = d[static_cast<size_t>(i) * n + j];
    // 1e300 stays below the starting best of 1e308, so clusters whose distances are all NaN still
    // merge, last of all.
    return std::isnan(v) ? 1e300 : v;
  };
  while (clusters.size() > 1) {
    // `a` always precedes `b` in the cluster list, so erasing `b` after the merge leaves `a` at
    // its place.
    size_t best_a = 0, best_b = 1;
    // The strict comparison keeps the first pair found with the lowest mean; the loops visit lower
    // indices first, which settles ties.
    double best = 1e308;
    for (size_t a = 0; a < clusters.size(); ++a)
      for (size_t b = a + 1; b < clusters.size(); ++b) {
        double sum = 0;
        for (int i : clusters[a])
          for (int j : clusters[b]) sum += distance(i, j);
        const double mean = sum / (static_cast<double>(clusters[a].size()) * clusters[b].size());
        // Example with d(0,1) = 0.1, d(0,2) = 0.5 and d(1,2) = 0.3: {0} and {1} merge first; the
        // mean from {0,1} to {2} is then (0.5 + 0.3) / 2 = 0.4, and the order is 0, 1, 2.
        if (mean < best) {
          best = mean;
          best_a = a;
          best_b = b;
        }
      }
    std::vector<int>& a = clusters[best_a];
    std::vector<int>& b = clusters[best_b];
    // Swapping the contents keeps the merged cluster at position best_a while putting the part
    // holding the smaller population index in front.
    if (*std::min_element(b.begin(), b.end()) < *std::min_element(a.begin(), a.end())) a.swap(b);
    a.insert(a.end(), b.begin(), b.end());
    // Erasing invalidates neither `a`'s contents nor its place, since best_b > best_a.
    clusters.erase(clusters.begin() + static_cast<long>(best_b));
  }
  // For n = 1 the loop never runs and the single population is returned.
  return clusters[0];
}

// A colour between white (t = 0) and `dark` (t = 1), as "#rrggbb".
std::string shade(double t, int r, int g, int b) {
  // A cell with no value is drawn light grey and not as a point on the scale.
  if (std::isnan(t)) return "#dddddd";
  // Values outside [0, 1] are clamped, so cells above the scale's top show the darkest colour.
  t = std::min(1.0, std::max(0.0, t));
  char buf[8];
  // Each channel moves linearly from 255 to the dark value: t = 0.5 with red 8 gives 255 - 0.5 *
  // 247 = 131.5, rounded to 132, written as "84". Eight bytes hold "#" plus six digits and the
  // terminating zero.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x",
                static_cast<int>(std::lround(255 - t * (255 - r))),
                static_cast<int>(std::lround(255 - t * (255 - g))),
                static_cast<int>(std::lround(255 - t * (255 - b))));
  return buf;
}

// The colours of the heat map: theta's mean in blue, the HPDI's width in grey.
constexpr int THETA_RGB[3] = {8, 48, 107};
constexpr int WIDTH_RGB[3] = {60, 60, 60};

// A colour scale of `label` from 0 to `top`, as a bar of ten steps with its ticks.
void colour_legend(Svg& svg, double x, double y, const std::string& label, double top,
                   const int* rgb) {
  // The label sits on the baseline y; the colour bar runs from y + 6 to y + 18 and its ticks below
  // that.
  svg.text(x, y, label);
  const double w = 200, h = 12;
  // Each of the ten 20-pixel steps shows the colour at its midpoint, 0.05, 0.15 and so on up to
  // 0.95, of the scale.
  for (int i = 0; i < 10; ++i)
    svg.rect(x + i * w / 10, y + 6, w / 10, h,
             shade((i + 0.5) / 10, rgb[0], rgb[1], rgb[2]).c_str(), 1.0);
  svg.rect(x, y + 6, w, h, "none", 1.0, "#888888");
  // The ticks use the same round step as the axes, placed at v / top of the bar's 200 pixels.
  const double step = tick_step(top);
  for (double v = 0; v <= top * (1 + 1e-9); v += step) {
    // With top = 0.3 and a step of 0.1, the ticks fall at 0, 66.7, 133.3 and 200 pixels from x.
    const double tx = x + v / top * w;
    svg.line(tx, y + 6 + h, tx, y + 10 + h, "#444444", 1);
    svg.text(tx, y + 22 + h, tick_label(v), "middle", 9);
  }
}

// Writes the whole SVG text to the file `name` through OutputFile, calling fail when it cannot be
// opened or when commit reports an error.
void write_figure(const std::string& name, const std::string& svg) {
  OutputFile out(name);
  // Nothing is written when opening fails.
  if (!out.is_open()) fail("Cannot create figure file %s", name.c_str());
  out.stream() << svg;
  // The document goes in one write; commit's result is the only check that it reached the file.
  if (!out.commit()) fail("Cannot write figure file %s", name.c_str());
}

}  // namespace

// Builds the figure with a pair of panels per population, Fis on the left and Fst on the right,
// both over [0, 1]; the four vectors are indexed by population, and npop is taken from reg_fis.
std::string posterior_figure_svg(const std::vector<std::vector<float>>& reg_fis,
                                 const std::vector<std::vector<float>>& noreg_fis,
                                 const std::vector<std::vector<float>>& reg_fst,
                                 const std::vector<std::vector<float>>& noreg_fst,
                                 double coverage) {
  const int npop = static_cast<int>(reg_fis.size());
  // Populations side by side in pairs of panels (Fis, Fst), as many pairs to a row as keep
  // the figure roughly square: 1 for one population, 2 for four, 5 for sixty.
  int per_row = static_cast<int>(std::ceil(std::sqrt(npop * PANEL_H / (2 * PANEL_W))));
  // Never more pairs to a row than there are populations, and at least one.
  per_row = std::max(1, std::min(per_row, npop));
  // Rounds up: four populations two to a row give two rows, five give three.
  const int rows = (npop + per_row - 1) / per_row;
  // For four populations: max(2 * 2 * 260, 560) = 1040 pixels wide and 56 + 2 * 180 = 416 high;
  // the 560-pixel minimum leaves room for the header and legend of a single population.
  const double width = std::max(per_row * 2 * PANEL_W, 560.0);
  const double height = HEADER_H + rows * PANEL_H;
  // Everything below is drawn in order: header, legend, then panels row by row.
  Svg svg(width, height);

  // coverage is a fraction, such as 0.95 becoming "95% HPDI" in the legend.
  const int percent = static_cast<int>(std::round(100 * coverage));
  svg.text(12, 20, "Posterior distributions of Fis and Fst per population", "start", 13, true);
  double x = 12;
  const double y = 42;
  // Each legend call returns where the next entry starts, so the entries follow one another along
  // the line at y = 42.
  x = legend_line(svg, x, y, COLOR_PRIOR, 1.2, "2 3", "prior");
  x = legend_line(svg, x, y, COLOR_UNADJUSTED, 1.5, nullptr, "unadjusted");
  x = legend_line(svg, x, y, COLOR_ADJUSTED, 2, nullptr, "adjusted");
  x = legend_box(svg, x, y, COLOR_ADJUSTED, 0.15, std::to_string(percent) + "% HPDI");
  legend_line(svg, x, y, COLOR_MEAN, 1.5, "4 3", "mean");

  // Population k fills column k % per_row and row k / per_row, each column two panels wide.
  for (int k = 0; k < npop; ++k) {
    const double left = (k % per_row) * 2 * PANEL_W;
    const double top = HEADER_H + (k / per_row) * PANEL_H;
    const std::string pop = std::to_string(k + 1);
    // The x label is "Fis" followed by the 1-based population number, such as "Fis3".
    draw_density_panel(svg, left, top, "Population " + pop + ": Fis", "Fis" + pop, reg_fis[k],
                       noreg_fis[k], coverage);
    draw_density_panel(svg, left + PANEL_W, top, "Population " + pop + ": Fst", "Fst" + pop,
                       reg_fst[k], noreg_fst[k], coverage);
  }
  return svg.finish();
}

// Plots each estimate's posterior mean against its true value in two square panels, Fis on the
// left and Fst on the right, with the identity line and the prediction errors from `summary` in
// the titles.
std::string cv_figure_svg(const std::vector<CvEstimate>& estimates,
                          const std::vector<CvSummaryRow>& summary, int npop) {
  // 380 pixels leaves a plot area of 308 by 304 after the margins, close enough to square for the
  // identity line to run at about 45 degrees.
  constexpr double SIDE = 380;  // a square panel: the identity line at 45 degrees
  Svg svg(2 * SIDE, HEADER_H + SIDE);
  svg.text(12, 20, "Cross-validation: estimated against true value, all populations", "start", 13,
           true);
  double x = 12;
  const double y = 42;
  x = legend_dot(svg, x, y, COLOR_ADJUSTED, 0.6, nullptr, "adjusted posterior mean");
  x = legend_dot(svg, x, y, "none", 0, COLOR_UNADJUSTED, "unadjusted posterior mean");
  legend_line(svg, x, y, COLOR_PRIOR, 1.2, "2 3", "identity");

  for (int parameter = 0; parameter < 2; ++parameter) {
    const std::string name = parameter == 0 ? "Fis" : "Fst";
    // A Frame always spans [0, 1] on x, and ymax = 1 gives the same on y, so truth and estimate
    // share one scale.
    const Frame f{parameter * SIDE + 56, HEADER_H + 28, SIDE - 56 - 16, SIDE - 28 - 48, 1.0};
    // Without a summary row labelled "Fis" or "Fst" the title is the bare name; with several, the
    // last one wins.
    std::string title = name;
    for (const CvSummaryRow& r : summary)
      if (r.label == name) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s: prediction error %.2f (unadjusted %.2f)", name.c_str(),
                      r.prediction_error_adjusted, r.prediction_error_unadjusted);
        title = buf;
      }
    svg.text(f.x0 + f.w / 2, HEADER_H + 18, title, "middle", 11, true);
    svg.line(f.x(0), f.y(0), f.x(1), f.y(1), COLOR_PRIOR, 1.2, "2 3");
    for (const CvEstimate& e : estimates) {
      // Parameter indices below npop are Fis estimates and those from npop on are Fst, so each
      // panel keeps only its half.
      if ((e.parameter >= npop) != (parameter == 1)) continue;
      // Unadjusted means are drawn first as open circles, so the filled adjusted ones paint over
      // them.
      svg.circle(f.x(e.truth), f.y(e.mean_unadjusted), 2.2, "none", 0, COLOR_UNADJUSTED);
    }
    for (const CvEstimate& e : estimates) {
      // An adjusted mean of NaN is skipped, while its unadjusted circle above is still drawn.
      if ((e.parameter >= npop) != (parameter == 1) || std::isnan(e.mean_adjusted)) continue;
      svg.circle(f.x(e.truth), f.y(e.mean_adjusted), 2.2, COLOR_ADJUSTED, 0.6);
    }
    // draw_axes after the points keeps the frame and ticks on top of them.
    draw_axes(svg, f, "true " + name, "estimated " + name);
  }
  return svg.finish();
}

// Lays out panels in pairs, as posterior_figure_svg does: each pair holds two histograms of D or
// two principal-component projections, and a pair's empty slots leave their panel blank.
std::string gof_figure_svg(const std::vector<GofResult>& results,
                           const std::vector<GofProjection>& projections, int npop) {
  // Pairs of panels, as in the posterior figure: per population its two histograms (Fis,
  // Fst); the projections in pairs too, after each population's histograms when there is a
  // pair per population, else at the top.
  struct Pair {
    // Index 0 holds the Fis histogram and 1 the Fst one; a missing result leaves its slot null.
    const GofResult* hist[2] = {nullptr, nullptr};
    const GofProjection* proj[2] = {nullptr, nullptr};
  };
  std::vector<Pair> pairs;
  // Exactly two projections per population places them after that population's histograms; any
  // other count uses only the first two, in a single pair at the top.
  const bool per_population = static_cast<int>(projections.size()) == 2 * npop;
  // With fewer than two projections and no per-population layout, no projection pair is drawn.
  if (!per_population && projections.size() >= 2) {
    Pair q;
    q.proj[0] = &projections[0];
    q.proj[1] = &projections[1];
    pairs.push_back(q);
  }
  for (int k = 0; k < npop; ++k) {
    Pair h;
    for (const GofResult& r : results)
      if (r.population == k) h.hist[r.fst ? 1 : 0] = &r;
    pairs.push_back(h);
    if (per_population) {
      Pair q;
      q.proj[0] = &projections[2 * k];
      q.proj[1] = &projections[2 * k + 1];
      pairs.push_back(q);
    }
  }
  const int n = static_cast<int>(pairs.size());
  // The same layout rule as the posterior figure, counted in pairs instead of populations.
  int per_row = static_cast<int>(std::ceil(std::sqrt(n * PANEL_H / (2 * PANEL_W))));
  per_row = std::max(1, std::min(per_row, n));
  const int rows = (n + per_row - 1) / per_row;
  const double width = std::max(per_row * 2 * PANEL_W, 560.0);
  Svg svg(width, HEADER_H + rows * PANEL_H);
  svg.text(12, 20, "Goodness of fit: the observed data among data sets simulated by the model",
           "start", 13, true);
  double x = 12;
  const double y = 42;
  x = legend_box(svg, x, y, COLOR_ADJUSTED, 0.5, "D of simulated data sets");
  x = legend_line(svg, x, y, COLOR_OBSERVED, 2, nullptr, "D of the data");
  x = legend_dot(svg, x, y, COLOR_PRIOR, 0.35, nullptr, "simulations");
  legend_dot(svg, x, y, COLOR_OBSERVED, 1, "#000000", "the data (principal components)");
  // Pair i fills column i % per_row and row i / per_row; a pair holds either histograms or
  // projections, so at most one draw call per side fires.
  for (int i = 0; i < n; ++i) {
    const double left = (i % per_row) * 2 * PANEL_W;
    const double top = HEADER_H + (i / per_row) * PANEL_H;
    for (int side = 0; side < 2; ++side) {
      if (pairs[i].hist[side])
        draw_null_histogram(svg, left + side * PANEL_W, top, *pairs[i].hist[side]);
      if (pairs[i].proj[side])
        draw_projection(svg, left + side * PANEL_W, top, *pairs[i].proj[side]);
    }
  }
  return svg.finish();
}

// Draws a heat map of pairwise theta: the lower triangle shows posterior means and the upper
// triangle HPDI widths, with rows and columns in the average-linkage order of the means.
std::string pairwise_figure_svg(const std::vector<std::string>& names,
                                const std::vector<PairwiseEstimate>& pairs, double coverage) {
  const int n = static_cast<int>(names.size());
  // Full n x n matrices, row-major; pairs absent from `pairs` keep mean 0 and width 0.
  std::vector<double> mean(static_cast<size_t>(n) * n, 0.0), width(mean.size(), 0.0);
  // Cells default to trusted, so only pairs listed as untrusted get the red dot.
  std::vector<char> trusted(mean.size(), 1);
  bool any_untrusted = false;
  double top_mean = 0, top_width = 0;
  for (const PairwiseEstimate& e : pairs) {
    const double w = e.hpdi_high - e.hpdi_low;
    // Writes each estimate into both (first, second) and (second, first), so the matrices are
    // symmetric and either triangle finds the value.
    for (const auto& [i, j] : {std::pair<int, int>{e.first, e.second}, {e.second, e.first}}) {
      mean[static_cast<size_t>(i) * n + j] = e.mean;
      width[static_cast<size_t>(i) * n + j] = w;
      trusted[static_cast<size_t>(i) * n + j] = e.trusted;
    }
    any_untrusted = any_untrusted || !e.trusted;
    // A NaN mean or width fails the comparison and never raises the scale's top.
    if (e.mean > top_mean) top_mean = e.mean;
    if (w > top_width) top_width = w;
  }
  // The scales end at a round value above the largest cell, so that small differences
  // between pairs still show in colour: theta is often far below 1.
  auto round_top = [](double v) {
    // Rounds up to the next tenth, at most 1: 0.23 gives 0.3, and the 1e-9 keeps an exact 0.3 at
    // 0.3. Zero or no positive value gives a top of 1, so the later divisions never divide by
    // zero.
    return v > 0 ? std::min(1.0, std::ceil(v * 10 - 1e-9) / 10) : 1.0;
  };
  top_mean = round_top(top_mean);
  top_width = round_top(top_width);
  // The clustering reads the symmetric mean matrix; the diagonal and missing pairs are 0 there.
  const std::vector<int> order = average_linkage_order(n, mean);

  // Cells shrink with the number of populations so that 60 still fit a screen, and the
  // names shrink with them, never below a readable 6 points.
  const double cell = std::max(9.0, std::min(48.0, 560.0 / n));
  // With 10 populations the cell is capped at 48 pixels and the font at 11; with 60 the cell is
  // about 9.3 and the font 7.
  const double font = std::max(6.0, std::min(11.0, cell * 0.75));
  size_t longest = 1;
  for (const std::string& name : names) longest = std::max(longest, name.size());
  // Room for the longest name, at an estimated 0.62 times the font size per character, plus 8
  // pixels.
  const double label_room = 8 + 0.62 * font * static_cast<double>(longest);
  const double x0 = 20 + label_room, y0 = HEADER_H + 20 + label_room;
  const double side = cell * n;
  const double width_px = std::max(x0 + side + 30, 540.0);
  const double height_px = y0 + side + 110;
  Svg svg(width_px, height_px);
  svg.text(20, 22, "Pairwise differentiation theta = (Fst_i + Fst_j) / 2 within each pair", "start",
           13, true);
  const int nominal = static_cast<int>(std::lround(100 * coverage));
  svg.text(20, 40,
           "Lower triangle: posterior mean of theta; upper triangle: width of its " +
               std::to_string(nominal) + "% HPDI.");
  svg.text(20, 56, "Populations ordered by average-linkage clustering of the theta means.");

  // Row r and column c show populations order[r] and order[c], so both axes follow the clustering
  // order.
  for (int r = 0; r < n; ++r) {
    const int i = order[r];
    // Row names are right-aligned just left of the grid; font * 0.35 lowers the baseline to centre
    // the text vertically in its cell.
    svg.text(x0 - 6, y0 + (r + 0.5) * cell + font * 0.35, names[i], "end", font);
    const double tx = x0 + (r + 0.5) * cell + font * 0.35;
    // Column names stand rotated upwards just above the grid, one per column at the same position
    // as the rows.
    svg.text(tx, y0 - 6, names[i], "start", font, false, -90);
    for (int c = 0; c < n; ++c) {
      const int j = order[c];
      const double x = x0 + c * cell, y = y0 + r * cell;
      // Diagonal cells compare a population with itself and carry no value.
      if (r == c) {
        svg.rect(x, y, cell, cell, "#f4f4f4", 1.0, "#ffffff");
        continue;
      }
      // Looked up by population indices, not by display position, because the matrices stay in
      // input order.
      const size_t at = static_cast<size_t>(i) * n + j;
      // Below the diagonal (r > c) the cell shows the mean on the blue scale; above it the HPDI
      // width on the grey scale, each divided by its rounded top.
      const std::string fill =
          r > c ? shade(mean[at] / top_mean, THETA_RGB[0], THETA_RGB[1], THETA_RGB[2])
                : shade(width[at] / top_width, WIDTH_RGB[0], WIDTH_RGB[1], WIDTH_RGB[2]);
      // The white outline separates neighbouring cells.
      svg.rect(x, y, cell, cell, fill.c_str(), 1.0, "#ffffff");
      // A pair whose adjusted theta is not to be trusted is marked in both its cells.
      if (!trusted[at])
        svg.circle(x + cell * 0.82, y + cell * 0.18, std::max(1.5, cell * 0.08), COLOR_OBSERVED,
                   1.0);
      // Large cells carry their value, in the colour that reads on their fill.
      if (cell >= 30) {
        // Values are written only in cells of 30 pixels or more, that is, up to 18 populations.
        const double v = r > c ? mean[at] : width[at];
        // Cells beyond 55% of the scale are dark enough that white text reads better; NaN gives a
        // false comparison and black text.
        const double level = r > c ? mean[at] / top_mean : width[at] / top_width;
        char text[16];
        std::snprintf(text, sizeof text, "%.2f", v);
        svg.text(x + cell / 2, y + cell / 2 + 3.5, std::isnan(v) ? "NA" : text, "middle", 9, false,
                 0, level > 0.55 ? "#ffffff" : "#000000");
      }
    }
  }
  // The outline around the whole grid is drawn last, over the cells' white borders.
  svg.rect(x0, y0, side, side, "none", 1.0, "#888888");
  // The two colour scales sit 28 pixels below the grid, side by side.
  const double legend_y = y0 + side + 28;
  colour_legend(svg, 20, legend_y, "theta (posterior mean)", top_mean, THETA_RGB);
  colour_legend(svg, 270, legend_y, std::to_string(nominal) + "% HPDI width", top_width, WIDTH_RGB);
  // The note on the red dot appears only when at least one pair is untrusted.
  if (any_untrusted) {
    svg.circle(24, legend_y + 56, 3, COLOR_OBSERVED, 1.0);
    svg.text(32, legend_y + 60,
             "adjusted theta not trusted: compare its unadjusted theta in the pairwise table");
  }
  return svg.finish();
}

// Draws one stacked horizontal bar per population whose three parts are the probabilities of the
// three models, with the chosen model's name at the bar's right end.
std::string model_figure_svg(const std::vector<ModelEstimate>& models) {
  // One horizontal bar per population, split into the three models' probabilities.
  constexpr double BAR_H = 16, GAP = 6, LABEL_W = 150, BAR_W = 420;
  // Index m of the colours matches index m of the names and of each estimate's probability array.
  const char* const colors[3] = {"#1f5fbf", "#d97a00", "#2e8b57"};
  const char* const names[3] = {"constant", "selfing", "clonal"};
  // One row of 16 plus 6 pixels per estimate, plus room for the axis below.
  const double height = HEADER_H + models.size() * (BAR_H + GAP) + 30;
  Svg svg(LABEL_W + BAR_W + 120, height);
  svg.text(12, 20, "Posterior probabilities of the models of reproduction", "start", 13, true);
  double x = 12;
  // The three legend entries follow one another along the line at y = 42.
  for (int m = 0; m < 3; ++m) x = legend_box(svg, x, 42, colors[m], 0.85, names[m]);
  double y = HEADER_H;
  for (const ModelEstimate& e : models) {
    svg.text(LABEL_W - 8, y + BAR_H - 4, "Population " + std::to_string(e.population), "end");
    double left = LABEL_W;
    for (int m = 0; m < 3; ++m) {
      // A NaN probability takes no room in the bar, so the following parts start where it would
      // have.
      const double p = std::isnan(e.probability[m]) ? 0.0 : e.probability[m];
      svg.rect(left, y, p * BAR_W, BAR_H, colors[m], 0.85);
      // The parts are laid end to end; probabilities that sum to 1 fill exactly the 420 pixels.
      left += p * BAR_W;
    }
    svg.text(LABEL_W + BAR_W + 8, y + BAR_H - 4, e.model);
    y += BAR_H + GAP;
  }
  // The axis of probabilities under the bars.
  svg.line(LABEL_W, y, LABEL_W + BAR_W, y, "#000000", 1);
  // Ticks at 0, 0.25, 0.5, 0.75 and 1 over the 420-pixel bar width.
  for (int t = 0; t <= 4; ++t) {
    const double at = LABEL_W + t * BAR_W / 4;
    svg.line(at, y, at, y + 4, "#000000", 1);
    svg.text(at, y + 16, tick_label(t / 4.0), "middle");
  }
  return svg.finish();
}

// Each write_ function below builds its figure in memory and writes it under the name derived from
// the job, failing through write_figure on an error.
void write_model_figure(const Job& job, const std::vector<ModelEstimate>& models) {
  write_figure(model_figure_file_name(job), model_figure_svg(models));
}

// The HPDI coverage comes from job.hpdi_pc.
void write_posterior_figure(const Job& job, const PosteriorSamples& posterior) {
  write_figure(posterior_figure_file_name(job),
               posterior_figure_svg(posterior.reg_fis, posterior.noreg_fis, posterior.reg_fst,
                                    posterior.noreg_fst, job.hpdi_pc));
}

// npop tells the figure which parameter indices are Fis and which Fst.
void write_cv_figure(const Job& job, const std::vector<CvEstimate>& estimates,
                     const std::vector<CvSummaryRow>& summary, int npop) {
  write_figure(cv_figure_file_name(job), cv_figure_svg(estimates, summary, npop));
}

// npop decides whether the projections are placed per population or in one pair at the top.
void write_gof_figure(const Job& job, const std::vector<GofResult>& results,
                      const std::vector<GofProjection>& projections, int npop) {
  write_figure(gof_figure_file_name(job), gof_figure_svg(results, projections, npop));
}

// Uses the same job.hpdi_pc coverage as the posterior figure for the HPDI label and legend.
void write_pairwise_figure(const Job& job, const std::vector<std::string>& names,
                           const std::vector<PairwiseEstimate>& pairs) {
  write_figure(pairwise_figure_file_name(job), pairwise_figure_svg(names, pairs, job.hpdi_pc));
}
