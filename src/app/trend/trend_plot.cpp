/*
 * Draws lines of recorded values against time, taken from a shared history whenever the window
 * repaints. render() fixes the time range, gets a value axis, measures the labels to find the
 * plot's box, reduces each line to that box's pixel columns and then strokes or fills the lines,
 * depending on how many points remain. A complete drawing leaves two records: _drawn, from which
 * hold() takes the end time, and _last, whose axis and lines a held picture uses again.
 * setSettings() and setEnd() end the held state, so hold() must set it after its call to setEnd().
 */
#include "app/trend/trend_plot.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/trend/trend_axes.h"
#include "controls/floatspin.h"

namespace kalvix {

namespace {

// Values further apart than this are not joined: the unit stopped answering
// or polling stopped, and a line across the gap would suggest values nobody read.
constexpr double GAP_SECONDS = 15.0;
constexpr int MAX_VALUE_TICKS = 8;
// In device-independent pixels: drawAxes() scales it with FromDIP() before dividing the box's
// width by it.
constexpr double MIN_PIXELS_PER_TIME_TICK = 90.0;
constexpr double PADDING = 8.0;
constexpr double SWATCH = 18.0;
// Up to this many points in all, lines are stroked smoothly; beyond it each
// pixel column is filled, which costs the same for an hour as for a minute.
constexpr std::size_t SMOOTH_POINTS = 2000;

// Wall-clock time as fractional seconds since the epoch, the scale the points' times are compared
// on.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Shared by measureLegend() and drawLegend(), so the width reserved is that of the text drawn.
wxString legendText(int address) { return wxString::Format(_("Channel %d"), address); }

wxGraphicsPen linePen(wxGraphicsContext& gc, const wxColour& colour) {
    // Bevelled joins: round ones cost an arc at each of thousands of vertices.
    return gc.CreatePen(wxGraphicsPenInfo(colour, 2.0).Join(wxJOIN_BEVEL).Cap(wxCAP_BUTT));
}

}  // namespace

// Strokes few points as smooth lines, single values between gaps as dots.
template <typename X, typename Y>
void TrendPlot::strokeLines(wxGraphicsContext& gc,
                            const std::vector<std::vector<TrendPoint>>& lines, X xOf, Y yOf,
                            double factor) const {
    // lines[i] takes its colour from _settings.addresses[i], so a channel without values must
    // still have an (empty) entry here.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<TrendPoint>& line = lines[i];
        if (line.empty()) continue;
        wxGraphicsPath path = gc.CreatePath();
        for (std::size_t j = 0; j < line.size(); ++j) {
            const double x = xOf(line[j].time);
            const double y = yOf(line[j].value / factor);
            // A point is alone when it joins neither neighbour. With breakBefore flags true,
            // false, true, true, the first two points form a line and the last two are alone: the
            // third because the fourth breaks, the fourth because nothing follows it.
            const bool alone =
                line[j].breakBefore && (j + 1 == line.size() || line[j + 1].breakBefore);
            // A move with no line after it would stroke nothing. Radius 1 under a pen 2 wide
            // covers everything from the centre out to 2, a solid dot 4 across.
            if (alone) {
                path.AddCircle(x, y, 1.0);
            } else if (line[j].breakBefore) {
                path.MoveToPoint(x, y);
            } else {
                path.AddLineToPoint(x, y);
            }
        }
        gc.SetPen(linePen(gc, channelColour(_settings.addresses[i])));
        gc.StrokePath(path);
    }
}

// Paints many points as one run of pixels, two wide, per pixel column and
// line into an image that is drawn at once: what a stroke would cover, for a
// fraction of the cost of antialiasing thousands of short, overlapping
// segments (and for the same cost with an hour's values as with a minute's).
template <typename X, typename Y>
void TrendPlot::fillColumns(wxGraphicsContext& gc,
                            const std::vector<std::vector<TrendPoint>>& lines, double left,
                            double top, int columns, int rows, X columnOf, Y rowOf,
                            double factor) const {
    // The last argument skips clearing the colour bytes. SetAlpha() without data only allocates
    // its plane, so that one is zeroed by hand: pixels not written below stay transparent. Both
    // sizes must be at least 1, which render() ensures by returning early for an empty box.
    wxImage image(columns, rows, false);
    image.SetAlpha();
    std::fill_n(image.GetAlpha(), static_cast<std::size_t>(columns) * rows, 0);
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    std::vector<PixelPoint> pixels;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        // One buffer serves all the lines; clearing it keeps its memory.
        pixels.clear();
        for (const TrendPoint& point : lines[i])
            pixels.push_back(
                {columnOf(point.time), rowOf(point.value / factor), point.breakBefore});
        const wxColour colour = channelColour(_settings.addresses[i]);
        const unsigned char red = colour.Red();
        const unsigned char green = colour.Green();
        const unsigned char blue = colour.Blue();
        const std::vector<ColumnSpan> spans = columnSpans(pixels, columns);
        for (int column = 0; column < columns; ++column) {
            const ColumnSpan& span = spans[static_cast<std::size_t>(column)];
            if (span.empty()) continue;
            // One row is added on either side to give the line its thickness: a flat span at 10.4
            // fills rows 9 to 11, one from 10.4 to 12.7 fills rows 9 to 13. The limits matter
            // because the loop writes raw bytes. A span wholly above or below the image ends up
            // with first greater than last and draws nothing.
            const int first = std::max(static_cast<int>(std::floor(span.top)) - 1, 0);
            const int last = std::min(static_cast<int>(std::floor(span.bottom)) + 1, rows - 1);
            for (int row = first; row <= last; ++row) {
                // The second pixel is dropped at the right edge, where column + 1 would land on
                // the first pixel of the next row.
                for (int x = column; x <= std::min(column + 1, columns - 1); ++x) {
                    // Rows lie one after another, with three colour bytes but one alpha byte per
                    // pixel: with 500 columns, row 2 and x 3 give pixel 1003, whose colour starts
                    // at byte 3009.
                    const std::size_t pixel = static_cast<std::size_t>(row) * columns + x;
                    rgb[3 * pixel] = red;
                    rgb[3 * pixel + 1] = green;
                    rgb[3 * pixel + 2] = blue;
                    // Fully opaque, so where lines cross, the later address covers the earlier
                    // one.
                    alpha[pixel] = 255;
                }
            }
        }
    }
    gc.DrawBitmap(gc.CreateBitmapFromImage(image), left, top, columns, rows);
}

namespace {}  // namespace

// A full repaint on resize is needed because the margins, ticks and columns all follow from the
// window's size.
TrendPlot::TrendPlot(wxWindow* parent, std::shared_ptr<const TrendHistory> history)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE),
      _history(std::move(history)) {
    // The paint handler covers every pixel; no background erase to flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(FromDIP(wxSize(400, 250)));
    Bind(wxEVT_PAINT, &TrendPlot::OnPaint, this);
}

// The lines kept in _last belong to the old command and addresses, so a held picture cannot
// outlive a change of settings. _end stays: a stopped plot shows the new choice up to the same
// moment.
void TrendPlot::setSettings(TrendSettings settings) {
    _settings = std::move(settings);
    _held = false;
    Refresh();
}

void TrendPlot::setEnd(std::optional<double> end) {
    _end = end;
    _held = false;
    Refresh();
}

void TrendPlot::hold() {
    setEnd(_drawn.t1 > 0.0 ? _drawn.t1 : nowSeconds());
    // Without a complete earlier drawing there is nothing to reuse, and the next one reads the
    // history up to the fixed end.
    _held = _last.has_value();
}

wxColour TrendPlot::channelColour(int address) {
    // Twenty colours that stay apart on white, dark and light in turn.
    static constexpr std::array<unsigned long, 20> PALETTE = {
        0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b, 0xe377c2,
        0x7f7f7f, 0xbcbd22, 0x17becf, 0x0b3d91, 0xb35806, 0x006d2c, 0x99000d,
        0x54278f, 0x5a3a2e, 0xae017e, 0x252525, 0x6b6b00, 0x00696e};
    // Address 1 takes the first colour and address 21 shares it, as 20 % 20 is 0. Addresses below
    // 1 also get the first colour; without the max, a negative index would turn into a huge
    // unsigned one.
    const unsigned long rgb = PALETTE[static_cast<std::size_t>(std::max(address - 1, 0)) % 20];
    return wxColour((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// The context is declared after the DC and so destroyed before it, which finishes its drawing
// before the DC shows its buffer.
void TrendPlot::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) render(*gc, GetClientSize());
}

TrendPlot::LegendSize TrendPlot::measureLegend(wxGraphicsContext& gc) const {
    LegendSize legend;
    for (int address : _settings.addresses) {
        double w = 0.0;
        gc.GetTextExtent(legendText(address), &w, &legend.textHeight);
        legend.width = std::max(legend.width, w);
    }
    // Without channels no text has been measured, but the margins above and below the box still
    // need a line's height.
    if (legend.textHeight == 0.0) gc.GetTextExtent("0", nullptr, &legend.textHeight);
    // Room for what drawLegend() places right of the box: two paddings, the swatch, a padding and
    // the text. A widest text of 60 gives 60 + 18 + 24 = 102, and render() leaves one more padding
    // up to the window's edge.
    if (!_settings.addresses.empty()) legend.width += SWATCH + 3 * PADDING;
    return legend;
}

ValueAxis TrendPlot::shownValueAxis(const std::vector<const TrendSeries*>& series, double t0,
                                    double t1, double factor) const {
    // Starting from inverted infinities, the first range replaces both ends. If no line has
    // values, valueAxis() is given low above high.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const TrendSeries* line : series) {
        if (!line) continue;
        const ValueRange range = valueRange(*line, t0, t1);
        if (range.low > range.high) continue;
        // A negative factor would swap the ends.
        low = std::min({low, range.low / factor, range.high / factor});
        // With a factor of -2, a range of 4 to 10 becomes -5 to -2.
        high = std::max({high, range.low / factor, range.high / factor});
    }
    return valueAxis(low, high, MAX_VALUE_TICKS);
}

// Expects one text in valueTexts for each tick of the axis, in the same order; render() has
// already measured them to size the left margin.
void TrendPlot::drawAxes(wxGraphicsContext& gc, const PlotArea& area, const ValueAxis& axis,
                         const std::vector<wxString>& valueTexts, double width) const {
    // Title: the row's label and the unit.
    const PlottedQuantity& quantity = _settings.quantity;
    gc.DrawText(
        quantity.unit.empty() ? quantity.label : quantity.label + " [" + quantity.unit + "]",
        area.left, PADDING);

    // Grid lines and tick labels.
    gc.SetPen(wxPen(wxColour(225, 225, 225)));
    for (std::size_t i = 0; i < axis.ticks.values.size(); ++i) {
        const double y = area.yOf(axis.ticks.values[i]);
        gc.StrokeLine(area.left, y, area.right, y);
        double w = 0.0;
        double h = 0.0;
        gc.GetTextExtent(valueTexts[i], &w, &h);
        gc.DrawText(valueTexts[i], area.left - PADDING - w, y - h / 2);
    }
    // A box 800 wide at 100% scaling allows 800 / 90, so 8 ticks; a very narrow one still asks for
    // 2.
    const int maxTimeTicks =
        std::max(2, static_cast<int>((area.right - area.left) / FromDIP(MIN_PIXELS_PER_TIME_TICK)));
    const Ticks timeAxis = timeTicks(area.t0, area.t1, maxTimeTicks);
    for (double tick : timeAxis.values) {
        const double x = area.xOf(tick);
        gc.StrokeLine(x, area.top, x, area.bottom);
        const wxString text = wxString::FromUTF8(timeLabel(tick, timeAxis.step));
        double w = 0.0;
        gc.GetTextExtent(text, &w, nullptr);
        // Centred under its tick, unless that would take the label more than PADDING left of the
        // box or past the window's right edge.
        gc.DrawText(text, std::clamp(x - w / 2, area.left - PADDING, width - w),
                    area.bottom + PADDING);
    }
    gc.SetPen(wxPen(wxColour(120, 120, 120)));
    // The frame comes after the grid so that grid lines do not cover it. With the white brush
    // render() has set, the rectangle would paint over the grid.
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRectangle(area.left, area.top, area.right - area.left, area.bottom - area.top);
}

void TrendPlot::drawLegend(wxGraphicsContext& gc, const PlotArea& area, double textHeight) const {
    double y = area.top;
    const double swatchX = area.right + 2 * PADDING;
    for (int address : _settings.addresses) {
        gc.SetPen(wxPen(channelColour(address), 3));
        gc.StrokeLine(swatchX, y + textHeight / 2, swatchX + SWATCH, y + textHeight / 2);
        gc.DrawText(legendText(address), swatchX + SWATCH + PADDING, y);
        y += textHeight + 2;
    }
}

void TrendPlot::render(wxGraphicsContext& gc, const wxSize& size) {
    const double width = size.GetWidth();
    const double height = size.GetHeight();
    // The clock is read once per drawing, so the axis, the value range and the lines all agree on
    // the same end. The span must not be zero, because xOf() divides by t1 - t0.
    const double t1 = _end.value_or(nowSeconds());
    const double t0 = t1 - _settings.spanSeconds;
    // Values are divided by the factor, so a zero one counts as 1.
    const double factor = _settings.quantity.factor != 0.0 ? _settings.quantity.factor : 1.0;
    gc.SetFont(GetFont(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    gc.SetBrush(*wxWHITE_BRUSH);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.DrawRectangle(0, 0, width, height);

    TrendDrawn drawn;
    drawn.t0 = t0;
    drawn.t1 = t1;
    drawn.legend = _settings.addresses;
    drawn.serial = _drawn.serial + 1;

    // The legend's width, so the lines' columns are known before reducing them.
    const LegendSize legend = measureLegend(gc);
    // One entry per address, null where the history returns no series, so that indexes match
    // _settings.addresses throughout.
    std::vector<const TrendSeries*> series;
    for (int address : _settings.addresses)
        series.push_back(_history->series(_settings.quantity.command, address));
    const bool reuse = _held && _last;
    const ValueAxis axis = reuse ? _last->axis : shownValueAxis(series, t0, t1, factor);
    drawn.low = axis.low;
    drawn.high = axis.high;

    // Margins from the labels they hold.
    const std::string point = localeDecimalSeparator().utf8_string();
    std::vector<wxString> valueTexts;
    double valueTextWidth = 0.0;
    for (double tick : axis.ticks.values) {
        valueTexts.push_back(wxString::FromUTF8(valueLabel(tick, axis.ticks.step, point)));
        double w = 0.0;
        gc.GetTextExtent(valueTexts.back(), &w, nullptr);
        valueTextWidth = std::max(valueTextWidth, w);
    }
    // Whole pixels, so that the boxes of dense lines fall on pixel columns.
    const PlotArea area{std::ceil(valueTextWidth + 2 * PADDING),
                        std::ceil(legend.textHeight + 2 * PADDING),
                        std::floor(width - legend.width - PADDING),
                        std::floor(height - legend.textHeight - 2 * PADDING),
                        t0,
                        t1,
                        axis.low,
                        axis.high};
    // Past this point the box is at least one pixel wide and high. A window too small for that
    // still updates _drawn but leaves _last alone, so a held picture returns when the window
    // grows.
    if (area.right <= area.left || area.bottom <= area.top) {
        _drawn = std::move(drawn);
        return;
    }
    drawAxes(gc, area, axis, valueTexts, width);

    // Each line reduced to the plot's pixel columns.
    const int columns = static_cast<int>(area.right - area.left);
    std::vector<std::vector<TrendPoint>> lines(series.size());
    // If the width changed while the picture was held, the lines are reduced again from the
    // history for the new columns, but the held axis stays.
    const bool reuseLines =
        reuse && _last->columns == columns && _last->lines.size() == lines.size();
    if (reuseLines) lines = _last->lines;
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (!series[i]) continue;
        if (!reuseLines) lines[i] = decimate(*series[i], t0, t1, columns, GAP_SECONDS);
        drawn.points += lines[i].size();
        // Relies on each line being in time order, its last point the newest.
        if (!lines[i].empty() && (!drawn.newest || lines[i].back().time > *drawn.newest))
            drawn.newest = lines[i].back().time;
    }

    gc.PushState();
    gc.Clip(area.left, area.top, area.right - area.left, area.bottom - area.top);
    auto xOf = [&](double time) { return area.xOf(time); };
    auto yOf = [&](double value) { return area.yOf(value); };
    // The limit applies to the reduced lines together: two of 700 points are stroked, three are
    // filled.
    if (drawn.points <= SMOOTH_POINTS) {
        strokeLines(gc, lines, xOf, yOf, factor);
    } else {
        // The image starts at the box's corner, so these functions subtract left and top, whereas
        // strokeLines() works in the context's own coordinates.
        fillColumns(
            gc, lines, area.left, area.top, columns, static_cast<int>(area.bottom - area.top),
            [&](double time) { return area.xOf(time) - area.left; },
            [&](double value) { return area.yOf(value) - area.top; }, factor);
    }
    // The clipping must end here, because the legend lies outside the box.
    gc.PopState();

    drawLegend(gc, area, legend.textHeight);
    _drawn = std::move(drawn);
    // Kept after running drawings too, so that hold() can freeze the picture at any moment.
    _last = Picture{axis, std::move(lines), columns};
}

}  // namespace kalvix
