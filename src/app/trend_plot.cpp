/*
 * Draws one line per chosen channel against time, reading the history afresh at each repaint.
 * render() works in an order where each step needs the one before: the legend's width, the reduced
 * lines with their value range, the axis, the margins its labels need, and only then the grid,
 * lines and legend. The reduced lines last for one call; _drawn is kept, and hold() takes from it
 * the time at which to stop the axis.
 */
#include "app/trend_plot.h"

#include <wx/dcbuffer.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/trend_axes.h"
#include "controls/floatspin.h"

namespace kalvix {

namespace {

// Values further apart than this are not joined: the unit stopped answering
// or polling stopped, and a line across the gap would suggest values nobody read.
constexpr double GAP_SECONDS = 15.0;
constexpr int MAX_VALUE_TICKS = 8;
constexpr double MIN_PIXELS_PER_TIME_TICK = 90.0;
constexpr double PADDING = 8.0;
constexpr double SWATCH = 18.0;

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

wxString legendText(int address) { return wxString::Format(_("Channel %d"), address); }

}  // namespace

// Any resize repaints the whole window, because margins and ticks depend on its full size.
TrendPlot::TrendPlot(wxWindow* parent, const TrendHistory& history)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE),
      _history(history) {
    // The paint handler covers every pixel; no background erase to flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(FromDIP(wxSize(400, 250)));
    Bind(wxEVT_PAINT, &TrendPlot::OnPaint, this);
}

void TrendPlot::setSettings(TrendSettings settings) {
    _settings = std::move(settings);
    Refresh();
}

// With a value, later drawings all end at that time; without one, each reads the clock.
void TrendPlot::setEnd(std::optional<double> end) {
    _end = end;
    Refresh();
}

// Falls back to the present moment when no drawing has recorded an end time.
void TrendPlot::hold() { setEnd(_drawn.t1 > 0.0 ? _drawn.t1 : nowSeconds()); }

wxColour TrendPlot::channelColour(int address) {
    // Twenty colours that stay apart on white, dark and light in turn.
    static constexpr std::array<unsigned long, 20> PALETTE = {
        0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b, 0xe377c2,
        0x7f7f7f, 0xbcbd22, 0x17becf, 0x0b3d91, 0xb35806, 0x006d2c, 0x99000d,
        0x54278f, 0x5a3a2e, 0xae017e, 0x252525, 0x6b6b00, 0x00696e};
    // Colours repeat after twenty addresses: 2 and 22 both give index 1. The max sends addresses
    // below 1 to the first colour instead of letting a negative index wrap to a huge one.
    const unsigned long rgb = PALETTE[static_cast<std::size_t>(std::max(address - 1, 0)) % 20];
    // Red is the highest byte: 0xff7f0e gives 255, 127 and 14.
    return wxColour((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

// The context goes out of scope before the DC, so its drawing is complete when the DC shows its
// buffer.
void TrendPlot::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) render(*gc, GetClientSize());
}

void TrendPlot::render(wxGraphicsContext& gc, const wxSize& size) {
    const double width = size.GetWidth();
    const double height = size.GetHeight();
    // Read once, so the reduced lines and the time axis share the same end.
    const double t1 = _end.value_or(nowSeconds());
    const double t0 = t1 - _settings.spanSeconds;
    // The values are divided by this, so zero is replaced with 1.
    const double factor = _settings.quantity.factor != 0.0 ? _settings.quantity.factor : 1.0;
    const wxFont font = GetFont();
    gc.SetFont(font, wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    gc.SetBrush(*wxWHITE_BRUSH);
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.DrawRectangle(0, 0, width, height);

    TrendDrawn drawn;
    drawn.t0 = t0;
    drawn.t1 = t1;
    drawn.legend = _settings.addresses;

    // The legend's width, so the lines' columns are known before reducing them.
    double legendWidth = 0.0;
    double textHeight = 0.0;
    for (int address : _settings.addresses) {
        double w = 0.0;
        gc.GetTextExtent(legendText(address), &w, &textHeight);
        legendWidth = std::max(legendWidth, w);
    }
    // With no channels listed, the top and bottom margins still need the height of a line.
    if (textHeight == 0.0) gc.GetTextExtent("0", nullptr, &textHeight);
    // Two paddings before the swatch and one after it: a widest name of 60 makes 60 + 18 + 24 =
    // 102.
    if (!_settings.addresses.empty()) legendWidth += SWATCH + 3 * PADDING;
    // An upper estimate: the left margin is not known yet, as it depends on labels that depend on
    // the values reduced here. The box turns out narrower than this, so no detail is lost.
    const int columns = std::max(1, static_cast<int>(width - legendWidth));

    // Each line reduced, and the range of what is shown.
    std::vector<std::vector<TrendPoint>> lines;
    lines.reserve(_settings.addresses.size());
    // Inverted infinities, so the first point sets both ends. Without points, valueAxis() is given
    // low above high.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (int address : _settings.addresses) {
        // Added before the null check, so that lines[i] belongs to addresses[i] even when a
        // channel has no series.
        lines.emplace_back();
        const TrendSeries* series = _history.series(_settings.quantity.command, address);
        if (!series) continue;
        lines.back() = decimate(*series, t0, t1, columns, GAP_SECONDS);
        // Converts the reduced copies in place, so the range, the axis and yOf() below all work in
        // shown units.
        for (TrendPoint& point : lines.back()) {
            point.value /= factor;
            low = std::min(low, point.value);
            high = std::max(high, point.value);
            if (!drawn.newest || point.time > *drawn.newest) drawn.newest = point.time;
        }
        drawn.points += lines.back().size();
    }
    const ValueAxis axis = valueAxis(low, high, MAX_VALUE_TICKS);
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
    // Labels up to 30 wide give a left edge of 46: a padding, the text, and a padding before the
    // box.
    const double left = valueTextWidth + 2 * PADDING;
    const double top = textHeight + 2 * PADDING;
    const double right = width - legendWidth - PADDING;
    const double bottom = height - textHeight - 2 * PADDING;
    // Too small for a box: only the white background is drawn, but _drawn is still updated.
    if (right <= left || bottom <= top) {
        _drawn = std::move(drawn);
        return;
    }
    auto xOf = [&](double time) { return left + (time - t0) / (t1 - t0) * (right - left); };
    // Pixel rows grow downwards, so axis.low maps to the bottom and axis.high to the top.
    auto yOf = [&](double value) {
        return bottom - (value - axis.low) / (axis.high - axis.low) * (bottom - top);
    };

    // Title: the row's label and the unit.
    const PlottedQuantity& quantity = _settings.quantity;
    gc.DrawText(quantity.unit.empty() ? quantity.label : quantity.label + " [" + quantity.unit + "]",
                left, PADDING);

    // Grid lines and tick labels.
    gc.SetPen(wxPen(wxColour(225, 225, 225)));
    for (std::size_t i = 0; i < axis.ticks.values.size(); ++i) {
        const double y = yOf(axis.ticks.values[i]);
        gc.StrokeLine(left, y, right, y);
        double w = 0.0;
        double h = 0.0;
        gc.GetTextExtent(valueTexts[i], &w, &h);
        gc.DrawText(valueTexts[i], left - PADDING - w, y - h / 2);
    }
    // A box 450 wide at 100% scaling allows 5 ticks, and at least 2 are requested however narrow
    // it is.
    const int maxTimeTicks =
        std::max(2, static_cast<int>((right - left) / FromDIP(MIN_PIXELS_PER_TIME_TICK)));
    const Ticks timeAxis = timeTicks(t0, t1, maxTimeTicks);
    for (double tick : timeAxis.values) {
        const double x = xOf(tick);
        gc.StrokeLine(x, top, x, bottom);
        const wxString text = wxString::FromUTF8(timeLabel(tick, timeAxis.step));
        double w = 0.0;
        gc.GetTextExtent(text, &w, nullptr);
        // Shifts a label near either end so that it stays within PADDING of the box's left edge
        // and inside the window on the right.
        gc.DrawText(text, std::clamp(x - w / 2, left - PADDING, width - w), bottom + PADDING);
    }
    gc.SetPen(wxPen(wxColour(120, 120, 120)));
    // The brush is still white from the background and would fill the box over the grid.
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRectangle(left, top, right - left, bottom - top);

    // The lines, clipped to the plot area.
    gc.PushState();
    gc.Clip(left, top, right - left, bottom - top);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<TrendPoint>& line = lines[i];
        if (line.empty()) continue;
        wxGraphicsPath path = gc.CreatePath();
        for (std::size_t j = 0; j < line.size(); ++j) {
            const double x = xOf(line[j].time);
            const double y = yOf(line[j].value);
            // Alone means joined on neither side: this point starts anew, and the next one does
            // too or does not exist.
            const bool alone = line[j].breakBefore &&
                               (j + 1 == line.size() || line[j + 1].breakBefore);
            if (alone) {
                // A single value between gaps: a dot, not an invisible line.
                path.AddCircle(x, y, 1.5);
            } else if (line[j].breakBefore) {
                path.MoveToPoint(x, y);
            } else {
                path.AddLineToPoint(x, y);
            }
        }
        // A path has one colour, so each channel is stroked separately.
        gc.SetPen(wxPen(channelColour(_settings.addresses[i]), 2));
        gc.StrokePath(path);
    }
    // The legend is drawn right of the box and would be cut off by the clipping.
    gc.PopState();

    // The legend: a swatch and the channel's name per line.
    double y = top;
    const double swatchX = right + 2 * PADDING;
    for (int address : _settings.addresses) {
        gc.SetPen(wxPen(channelColour(address), 3));
        gc.StrokeLine(swatchX, y + textHeight / 2, swatchX + SWATCH, y + textHeight / 2);
        gc.DrawText(legendText(address), swatchX + SWATCH + PADDING, y);
        y += textHeight + 2;
    }
    _drawn = std::move(drawn);
}

}  // namespace kalvix
