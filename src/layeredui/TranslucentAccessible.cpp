/*
 * Gives Qt's accessibility layer interfaces for the skinned button and progress bar. Factory
 * matches objects by class name and wraps them, and InstallTranslucentAccessibility registers it
 * at most once. Each interface reads the widget on every query instead of keeping a copy.
 */
#include "layeredui/TranslucentAccessible.h"

#include <mutex>

#include <QAccessibleWidget>

#include "layeredui/TranslucentButton.h"
#include "layeredui/TranslucentProgressBar.h"

namespace {

class ButtonAccessible : public QAccessibleWidget {
public:
    explicit ButtonAccessible(CTranslucentButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    // Factory makes this interface only for objects whose class name is CTranslucentButton, which
    // the cast relies on.
    CTranslucentButton* Button() const { return static_cast<CTranslucentButton*>(widget()); }

    // Asked anew each time: the interface may be made before the window has
    // told the button what it is.
    QAccessible::Role role() const override
    {
        return Button()->IsReadAsText() ? QAccessible::StaticText : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        const QString shown = Button()->Text().trimmed();
        if (Button()->IsReadAsText())
            return shown;
        const QString name = Button()->accessibleName();
        if (name.isEmpty())
            return shown;
        // The name joins the accessible name and the trimmed shown text: name "Start" with text "
        // v2 " reads "Start v2". Either part alone is used when the other is empty.
        return shown.isEmpty() ? name : name + QLatin1Char(' ') + shown;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // A label is read, never used: it is not "unavailable".
        if (Button()->IsReadAsText()) {
            s.disabled = false;
            s.readOnly = true;
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Press is offered only to an enabled button that is not a label, and it comes first in
        // the list.
        if (!Button()->IsReadAsText() && Button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& actionName) override
    {
        // A press asked of a label goes to the base class instead of clicking; Click also ignores
        // a disabled button.
        if (actionName == pressAction() && !Button()->IsReadAsText()) {
            Button()->Click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

class ProgressAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(CTranslucentProgressBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar)
    {
    }

    CTranslucentProgressBar* Bar() const { return static_cast<CTranslucentProgressBar*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // Without this cast, queries for the value interface would not reach the one this class
        // inherits.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        // Position 42 is read as "42%", whatever the range.
        if (t == QAccessible::Value)
            return QStringLiteral("%1%").arg(Bar()->Pos());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return Bar()->Pos(); }
    // Assistive technologies cannot move the bar: the given value is ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return Bar()->RangeHigh(); }
    QVariant minimumValue() const override { return Bar()->RangeLow(); }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("CTranslucentButton"))
        return new ButtonAccessible(static_cast<CTranslucentButton*>(object));
    if (className == QLatin1String("CTranslucentProgressBar"))
        return new ProgressAccessible(static_cast<CTranslucentProgressBar*>(object));
    // nullptr leaves every other class to the interfaces Qt would otherwise give.
    return nullptr;
}

} // namespace

void InstallTranslucentAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}
