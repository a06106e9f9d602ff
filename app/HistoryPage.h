#ifndef VANTORIX_APP_HISTORYPAGE_H
#define VANTORIX_APP_HISTORYPAGE_H

#include <wx/panel.h>

#include <string>

class CServiceHistory;
class HistoryList;
class wxButton;
class wxStaticText;
class wxTextCtrl;

// The History page: every part of every unit visit in the service history,
// newest first, a field that filters by serial, and "Export CSV...", which
// writes what the command line's --export-history writes.
class HistoryPage : public wxPanel
{
public:
    HistoryPage(wxWindow* pParent, CServiceHistory* pHistory);

    // Reads the history again (with the filter) when it has changed since the
    // last read; bForce reads it in any case.
    void Reload(bool bForce);
    // Writes the whole history as CSV into strPath; the cause when it fails,
    // else empty. *puRows (if given): the rows written.
    std::string ExportTo(const std::string& strPath, size_t* puRows = nullptr);
    // The button's export once its file is chosen: on the page, how many rows
    // went where; a failure in a message box with its cause.
    void ExportAndSay(const std::string& strPath);

    HistoryList* GetList() const { return m_pList; }
    wxTextCtrl* GetFilter() const { return m_pFilter; }
    wxButton* GetExportButton() const { return m_pExport; }
    wxStaticText* GetNote() const { return m_pNote; }

private:
    void OnFilter(wxCommandEvent& event);
    void OnExport(wxCommandEvent& event);

    CServiceHistory* m_pHistory;
    wxStaticText* m_pNote;
    wxTextCtrl* m_pFilter;
    wxButton* m_pExport;
    HistoryList* m_pList;
    wxString m_strNote;         // the note's text before wrapping
    std::string m_strExported;  // "Exported 124 rows to <path>", shown under the problem if any
    long long m_llReadChanges;  // the history's change count at the last read; -1 never read
};

#endif
