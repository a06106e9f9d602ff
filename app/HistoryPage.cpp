/*
 * Shows the service history as a filterable list and exports it as CSV. Reload is the centre: it
 * rebuilds the note above the list, then reads row ids through the filter and hands them to the
 * list, skipping that read while the history's change count stands still. Typing in the filter
 * forces a read, and an export ends in an unforced Reload that refreshes the note. The history
 * pointer is held, not owned, and may be null or not yet open.
 */
#include "app/HistoryPage.h"

#include "app/CTextFit.h"
#include "app/HistoryList.h"
#include "output/CFilePath.h"
#include "history/CHistoryCsv.h"
#include "history/CServiceHistory.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>
#include <utility>
#include <vector>

HistoryPage::HistoryPage(wxWindow* pParent, CServiceHistory* pHistory)
    : wxPanel(pParent, wxID_ANY), m_pHistory(pHistory), m_llReadChanges(-1)
{
    // Hidden here because Reload touches the note only when its text differs from m_strNote, which
    // starts out empty.
    m_pNote = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_pNote->Hide();
    m_pFilter = new wxTextCtrl(this, wxID_ANY);
    m_pFilter->SetHint(_("Serial or cable"));
    m_pExport = new wxButton(this, wxID_ANY, _("Export CSV..."));
    m_pList = new HistoryList(this, wxID_ANY, pHistory);

    wxBoxSizer* pTop = new wxBoxSizer(wxHORIZONTAL);
    pTop->Add(new wxStaticText(this, wxID_ANY, _("Serial or cable:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    pTop->Add(m_pFilter, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    pTop->Add(m_pExport, 0, wxALIGN_CENTER_VERTICAL);
    wxBoxSizer* pSizer = new wxBoxSizer(wxVERTICAL);
    pSizer->Add(pTop, 0, wxEXPAND | wxALL, 5);
    pSizer->Add(m_pNote, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    pSizer->Add(m_pList, 1, wxEXPAND | wxALL, 5);
    SetSizer(pSizer);

    m_pFilter->Bind(wxEVT_TEXT, &HistoryPage::OnFilter, this);
    m_pExport->Bind(wxEVT_BUTTON, &HistoryPage::OnExport, this);
    // Comes last, since Reload uses the note, filter, button and list.
    Reload(true);
}

void HistoryPage::Reload(bool bForce)
{
    const bool bOpen = m_pHistory && m_pHistory->IsOpen();
    // The file's problem stays in view here as well as on the Log page.
    wxString strNote = m_pHistory ? wxString::FromUTF8(m_pHistory->GetProblem().c_str()).Trim() : wxString();
    if (!m_strExported.empty())
        strNote += (strNote.empty() ? "" : "\n") + wxString::FromUTF8(m_strExported.c_str());
    // Compared before wrapping, so that the periodic calls do not wrap and lay out the page again
    // for the same text.
    if (m_strNote != strNote)
    {
        // Wrapped at the page's width, a long path broken after a "/".
        m_strNote = strNote;
        wxClientDC dc(m_pNote);
        dc.SetFont(m_pNote->GetFont());
        // The 10 pixels are the sizer's 5 on each side: a page 420 wide wraps at 410. At 100 or
        // less the page has no useful width yet, and 600 stands in.
        m_pNote->SetLabelText(
            CTextFit::Wrap(dc, strNote, GetClientSize().GetWidth() > 100 ? GetClientSize().GetWidth() - 10 : 600));
        m_pNote->Show(!strNote.empty());
        Layout();
    }
    m_pExport->Enable(bOpen);
    if (!bOpen)
    {
        // The -1 set below makes later unforced calls leave the emptied list alone, and makes the
        // first call after the history opens read it.
        if (m_llReadChanges != -1 || bForce)
            m_pList->SetRowIds(std::vector<long long>());
        m_llReadChanges = -1;
        return;
    }
    if (!bForce && m_llReadChanges == m_pHistory->GetChangeCount())
        return;
    std::vector<long long> allIds;
    m_pHistory->ReadRowIds(m_pFilter->GetValue().utf8_string(), true, &allIds);
    m_pList->SetRowIds(std::move(allIds));
    m_llReadChanges = m_pHistory->GetChangeCount();
}

std::string HistoryPage::ExportTo(const std::string& strPath, size_t* puRows)
{
    if (!m_pHistory || !m_pHistory->IsOpen())
        return m_pHistory ? m_pHistory->GetProblem() : std::string();
    // Opened as the command line's export is: no link followed.
    std::string strCause;
    const int iResult = CHistoryCsv::WriteFile(*m_pHistory, strPath, &strCause, puRows);
    return iResult == CHistoryCsv::RESULT_WRITTEN ? std::string() : strCause;
}

void HistoryPage::OnFilter(wxCommandEvent& event)
{
    (void)event;
    // Forced, because a new filter text does not move the change count.
    Reload(true);
}

void HistoryPage::OnExport(wxCommandEvent& event)
{
    (void)event;
    wxFileDialog dialog(this, _("Export service history"), wxEmptyString, "vantorix-history.csv",
                        _("CSV files (*.csv)|*.csv|All files|*"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return;
    ExportAndSay(dialog.GetPath().utf8_string());
}

void HistoryPage::ExportAndSay(const std::string& strPath)
{
    size_t uRows = 0;
    const std::string strProblem = ExportTo(strPath, &uRows);
    if (!strProblem.empty())
    {
        // An earlier export's success must not stay in the note beside this failure.
        m_strExported.clear();
        Reload(false);
        wxMessageBox(wxString::FromUTF8(("Service history not exported: " + strProblem).c_str()),
                     _("VANTORIX Reprogramming Application: Message"), wxOK | wxCENTRE, this);
        return;
    }
    m_strExported = "Exported " + std::to_string(uRows) + (uRows == 1 ? " row to " : " rows to ") + strPath;
    // Unforced is enough: Reload updates the note before it compares change counts.
    Reload(false);
}
