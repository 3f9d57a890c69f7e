#pragma once

#include <QLabel>

// The header's status indicator: a one-line label whose text starts with a coloured dot. In
// compact form (a narrow window) it draws only that dot and shows the whole text as its tooltip;
// text() always keeps the whole text. GUI thread.
class StatusIndicator : public QLabel
{
    Q_OBJECT

public:
    explicit StatusIndicator(QWidget *parent = nullptr);

    void set_compact(bool compact);
    bool compact() const { return _compact; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The first character of the text (the dot), or the empty string.
    QString dot() const;

    bool _compact = false;
};
