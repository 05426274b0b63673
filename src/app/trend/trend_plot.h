#pragma once
// The trend plot: one line per channel of one command's recent values, in
// the unit the grid shows them in, with a time axis, a value axis and a
// legend. Drawn with wxGraphicsContext from the history at every repaint;
// each line is reduced to at most two points per pixel column first, so a
// full hour of 20 channels draws in a few milliseconds.
#include <wx/graphics.h>
#include <wx/window.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/grid/channels.h"
#include "app/trend/trend_axes.h"
#include "app/trend/trend_history.h"

namespace kalvix {

struct TrendSettings {
    PlottedQuantity quantity;
    std::vector<int> addresses;  // one line each, in legend order
    double spanSeconds = 60.0;
};

// What the latest drawing showed.
struct TrendDrawn {
    double t0 = 0.0;  // the time axis, seconds since the epoch
    double t1 = 0.0;
    double low = 0.0;  // the value axis, shown units
    double high = 0.0;
    std::vector<int> legend;       // the addresses the legend lists
    std::size_t points = 0;        // points drawn, all lines together
    std::optional<double> newest;  // the time of the newest value drawn
    std::uint64_t serial = 0;      // counts the drawings
};

class TrendPlot : public wxWindow {
  public:
    TrendPlot(wxWindow* parent, std::shared_ptr<const TrendHistory> history);

    void setSettings(TrendSettings settings);
    const TrendSettings& settings() const { return _settings; }
    // Ends the time axis at `end`, or at the present moment when absent.
    void setEnd(std::optional<double> end);
    std::optional<double> end() const { return _end; }
    // Ends the time axis where the latest drawing ended it (now, before any),
    // so the picture stays as it is however the history grows.
    void hold();

    // Draws the plot at `size` into `gc`. The window's repaint calls it; so
    // does the benchmark, into a bitmap.
    void render(wxGraphicsContext& gc, const wxSize& size);
    const TrendDrawn& drawn() const { return _drawn; }

    // The colour of a channel's line: the same for an address in every plot.
    static wxColour channelColour(int address);

  private:
    // The legend's width and the height of a line of text.
    struct LegendSize {
        double width = 0.0;
        double textHeight = 0.0;
    };
    // The plot's box in whole pixels and the times and values at its edges.
    struct PlotArea {
        double left, top, right, bottom;
        double t0, t1;
        double low, high;
        double xOf(double time) const { return left + (time - t0) / (t1 - t0) * (right - left); }
        double yOf(double value) const {
            return bottom - (value - low) / (high - low) * (bottom - top);
        }
    };

    void OnPaint(wxPaintEvent& event);
    LegendSize measureLegend(wxGraphicsContext& gc) const;
    // The value axis over what the lines show between t0 and t1, in shown units.
    ValueAxis shownValueAxis(const std::vector<const TrendSeries*>& series, double t0, double t1,
                             double factor) const;
    void drawAxes(wxGraphicsContext& gc, const PlotArea& area, const ValueAxis& axis,
                  const std::vector<wxString>& valueTexts, double width) const;
    void drawLegend(wxGraphicsContext& gc, const PlotArea& area, double textHeight) const;
    template <typename X, typename Y>
    void strokeLines(wxGraphicsContext& gc, const std::vector<std::vector<TrendPoint>>& lines,
                     X xOf, Y yOf, double factor) const;
    template <typename X, typename Y>
    void fillColumns(wxGraphicsContext& gc, const std::vector<std::vector<TrendPoint>>& lines,
                     double left, double top, int columns, int rows, X columnOf, Y rowOf,
                     double factor) const;

    std::shared_ptr<const TrendHistory> _history;
    TrendSettings _settings;
    std::optional<double> _end;
    TrendDrawn _drawn;
    // The axis and the reduced lines of the latest drawing. A held picture
    // draws them again rather than the history: values measured before the
    // hold reach the history up to a refresh interval later.
    struct Picture {
        ValueAxis axis;
        std::vector<std::vector<TrendPoint>> lines;
        int columns = 0;
    };
    std::optional<Picture> _last;
    bool _held = false;
};

}  // namespace kalvix
