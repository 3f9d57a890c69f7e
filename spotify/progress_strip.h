#pragma once

#include <QWidget>

namespace spotify::detail {

// The playback progress along the bottom edge of the now-playing panel: the whole width in
// dark green, the played part from the left in Spotify green. Draws nothing at 0. It lies
// above the panel's pages and lets mouse events through. GUI thread only.
class ProgressStrip : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressStrip(QWidget *parent = nullptr);

    // A fraction from 0 to 1; schedules a repaint.
    void set_value(double value);
    double value() const { return _value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _value = 0.0;
};

} // namespace spotify::detail
