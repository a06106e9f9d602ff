#ifndef VANTORIX_TESTS_MESSAGEBOXCATCHER_H
#define VANTORIX_TESTS_MESSAGEBOXCATCHER_H

// Answers every message box with OK before it is shown and keeps its text, so
// a step that opens one runs on without a person. Other modal dialogs are
// shown as usual.
#include "app/CCodePage.h"

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

class CMessageBoxCatcher : public wxModalDialogHook
{
public:
    CMessageBoxCatcher() { Register(); }
    virtual ~CMessageBoxCatcher() {}

    const std::vector<std::string>& GetMessages() const { return m_astrMessages; }
    const std::vector<std::string>& GetCaptions() const { return m_astrCaptions; }

protected:
    int Enter(wxDialog* pDialog) override
    {
        wxMessageDialogBase* pBox = dynamic_cast<wxMessageDialogBase*>(pDialog);
        if (!pBox)
            return wxID_NONE;
        m_astrMessages.push_back(CCodePage::FromWx(pBox->GetMessage()));
        m_astrCaptions.push_back(CCodePage::FromWx(pBox->GetTitle()));
        return wxID_OK;
    }

private:
    std::vector<std::string> m_astrMessages;
    std::vector<std::string> m_astrCaptions;
};

#endif
