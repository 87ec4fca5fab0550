#pragma once

#include <QWidget>

// A borderless panel that lives inside its owner window, as one of the
// owner's child widgets: it is drawn in the owner's surface, shown, hidden,
// minimised and moved with it, and takes its own keyboard and mouse input at
// its rectangle. Placing it is the owner's business.
//
// Closing the panel (accept, reject) closes its owner first, as the owner's
// own close request would. User-interface thread only.
class CStandardDialog : public QWidget {
    Q_OBJECT
public:
    explicit CStandardDialog(QWidget* parent);
    ~CStandardDialog() override;

    // Runs OnInitDialog once; the first show does it otherwise.
    void Create();
    bool Initialised() const { return m_bInitialised; }

    virtual void accept(); // OnOK
    virtual void reject(); // OnCancel

protected:
    // Derived panels place their children here.
    virtual bool OnInitDialog();

    void showEvent(QShowEvent* event) override;

private:
    void CloseOwner();

    bool m_bInitialised = false;
};
