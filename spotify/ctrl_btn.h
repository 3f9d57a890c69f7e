#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace spotify::detail {

// A round, painted transport button of the now-playing panel: "play" (play triangle or pause
// bars), "next", or anything else for "previous". Not a push button and without a style
// sheet of its own, so the application's push-button rules do not reach it. No focus, no
// hover or pressed look. GUI thread only.
class CtrlBtn : public QWidget
{
    Q_OBJECT
public:
    static constexpr QColor GR_TOP {0x18, 0x45, 0xd4}; // gradient, top left
    static constexpr QColor GR_BOT {0x00, 0x9a, 0xff}; // gradient, bottom right

    explicit CtrlBtn(const QString &kind, QWidget *parent = nullptr);

    // "⏸" (U+23F8) shows the pause bars; any other text the play triangle.
    void setSymbol(const QString &symbol);

    QString kind() const { return _kind; }
    bool is_paused() const { return _paused; }

signals:
    // A left-button release inside the button.
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const QString _kind;
    bool _paused = false;
};

} // namespace spotify::detail
