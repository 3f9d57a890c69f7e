#pragma once

#include <QComboBox>

// A combo box that draws its current text cut with "…" when the box is too narrow for it, rather
// than clipping it mid-letter; while it is cut, the tooltip shows the full text (under the
// box's own tooltip, if it has one). The items keep their texts. GUI thread.
class ElidedComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidedComboBox(QWidget *parent = nullptr);

    // True when the last paint had to cut the current text.
    bool elided() const { return _elided; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool _elided = false;
};
