/*
 * Hosts a fixed-size browser panel and filters input for it across the whole application. The
 * constructor installs MessageFilter on the application, every event then passes through
 * PreTranslateMessage, and IsMine limits the swallowing to receivers under this panel. The
 * destructor removes the filter, which calls back into the panel.
 */
#include "webpanel/ChildDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

CChildDlg::CChildDlg(QWidget* parent, const std::string& pageAddress)
    : CStandardDialog(parent)
    , m_pageAddress(QString::fromStdString(pageAddress))
    , m_browser(this)
{
    resize(BrowserWidth, BrowserHeight);
    // Installing it on qApp rather than on the panel lets it see events sent directly to the
    // browser's inner widgets.
    qApp->installEventFilter(&m_filter);
}

CChildDlg::~CChildDlg()
{
    qApp->removeEventFilter(&m_filter);
}

bool CChildDlg::OnInitDialog()
{
    m_browser.setGeometry(0, 0, BrowserWidth, BrowserHeight);
    resize(BrowserWidth, BrowserHeight);
    CStandardDialog::OnInitDialog();
    // Navigation waits for a parent, so a panel without an owner loads no page.
    if (parentWidget() != nullptr) {
        m_browser.Navigate(m_pageAddress);
    }
    return true;
}

// Left empty, so Enter, which reaches accept, leaves the panel open.
void CChildDlg::accept()
{
}

bool CChildDlg::IsMine(QObject* receiver) const
{
    // this is tested before the window check, so the panel itself counts even when it is a window.
    for (QObject* object = receiver; object != nullptr; object = object->parent()) {
        if (object == this) {
            return true;
        }
        // The owner's other widgets are never ours, even though the owner is
        // our parent: the walk stops at the first window.
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget != nullptr && widget->isWindow()) {
            return false;
        }
    }
    return false;
}

bool CChildDlg::PreTranslateMessage(QObject* receiver, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    // ShortcutOverride is handled as well, so Escape and Alt+F4 are swallowed before a shortcut
    // can act on them, not only as presses.
    case QEvent::ShortcutOverride: {
        if (!IsMine(receiver)) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            return true;
        }
        // The bit test accepts Alt together with other modifiers, for example Ctrl+Alt+F4.
        if (key->key() == Qt::Key_F4 && (key->modifiers() & Qt::AltModifier)) {
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        if (!IsMine(receiver)) {
            return false;
        }
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only the right button is swallowed; left and middle presses go on to the page.
        return mouse->button() == Qt::RightButton;
    }
    case QEvent::ContextMenu:
        // The menu a right press would open is part of that press.
        return IsMine(receiver) && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Mouse;
    default:
        return false;
    }
}
