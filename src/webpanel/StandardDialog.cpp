/*
 * Runs OnInitDialog once, through Create or the first show, and makes accept and reject close the
 * owner's window before hiding the panel.
 */
#include "webpanel/StandardDialog.h"

#include <QShowEvent>

CStandardDialog::CStandardDialog(QWidget* parent)
    : QWidget(parent)
{
}

CStandardDialog::~CStandardDialog() = default;

void CStandardDialog::Create()
{
    if (m_bInitialised) {
        return;
    }
    // Set before OnInitDialog is called, so a Create reached from inside it returns early.
    m_bInitialised = true;
    OnInitDialog();
}

bool CStandardDialog::OnInitDialog()
{
    return true;
}

void CStandardDialog::showEvent(QShowEvent* event)
{
    Create();
    QWidget::showEvent(event);
}

void CStandardDialog::CloseOwner()
{
    if (QWidget* owner = parentWidget()) {
        owner->window()->close();
    }
}

void CStandardDialog::accept()
{
    CloseOwner();
    hide();
}

void CStandardDialog::reject()
{
    CloseOwner();
    hide();
}
