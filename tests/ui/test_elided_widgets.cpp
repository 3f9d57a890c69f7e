// The narrow-window helpers: a combo box that cuts its current text with "…" (full text in the
// tooltip) and the status indicator's compact form (only the dot, whole text in the tooltip).
#include "tests/ui/zone_controls_tests.h"

#include "ui/elided_combo_box.h"
#include "ui/status_indicator.h"

#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Asks `widget` for its tooltip at its centre, as hovering does, and returns the text shown.
QString tooltip_of(QWidget *widget)
{
    QToolTip::hideText();
    const QPoint centre = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &help);
    if (!QToolTip::isVisible())
        return {};
    if (!Qt::mightBeRichText(QToolTip::text()))
        return QToolTip::text();
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    return shown.toPlainText();
}

class ElidedWidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void comboCutsOnlyWhenTooNarrow()
    {
        const QString name = QStringLiteral("🔊  CABLE Input (Velmora Virtual Cable)");
        ElidedComboBox combo;
        combo.addItem(QStringLiteral("🔊  No source"));
        combo.addItem(name);
        combo.setCurrentIndex(1);
        combo.setToolTip(QStringLiteral("Capture source"));

        combo.setFixedWidth(140);
        combo.grab(); // paints
        QVERIFY(combo.elided());
        QCOMPARE(combo.currentText(), name); // the item keeps its text
        QCOMPARE(tooltip_of(&combo), QStringLiteral("Capture source\n") + name);

        combo.setFixedWidth(600);
        combo.grab();
        QVERIFY(!combo.elided());
        QCOMPARE(tooltip_of(&combo), QStringLiteral("Capture source"));

        // At a width too narrow for the long name, a short one stays whole.
        combo.setFixedWidth(220);
        combo.grab();
        QVERIFY(combo.elided());
        combo.setCurrentIndex(0);
        combo.grab();
        QVERIFY(!combo.elided());
    }

    void statusIndicatorCompactShowsTheDot()
    {
        StatusIndicator status;
        status.setText(QStringLiteral("● All systems running"));
        const int full = status.sizeHint().width();
        QCOMPARE(tooltip_of(&status), QString());

        status.set_compact(true);
        QVERIFY(status.sizeHint().width() < full / 4);
        QCOMPARE(status.minimumSizeHint(), status.sizeHint());
        QCOMPARE(status.text(), QStringLiteral("● All systems running"));
        // The tooltip follows a text changed while compact.
        status.setText(QStringLiteral("● Setup incomplete"));
        QCOMPARE(tooltip_of(&status), QStringLiteral("● Setup incomplete"));
        status.grab();

        status.set_compact(false);
        QCOMPARE(status.sizeHint().width(), QLabel(status.text()).sizeHint().width());
    }
};

} // namespace

std::unique_ptr<QObject> make_elided_widgets_test()
{
    return std::make_unique<ElidedWidgetsTest>();
}

#include "test_elided_widgets.moc"
