#pragma once

#include <QLabel>

// A one-line label that draws its text cut with "…" when it is wider than the label, and asks
// for no minimum width of its own, so a long typed name never widens its panel. text() keeps the
// full text; the full text is also the tooltip while it is cut. Text and tooltip are plain text
// (names from the configuration file are never read as markup). GUI thread.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
    // True when the last paint had to cut the text.
    bool elided() const { return _elided; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _elided = false;
};
