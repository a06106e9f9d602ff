#ifndef VANTORIX_APP_HISTORYLIST_H
#define VANTORIX_APP_HISTORYLIST_H

#include "history/CHistoryRow.h"

#include <wx/listctrl.h>

#include <vector>

// The History page's list: one line per part (date, serial, part, from -> to,
// result, cause). Virtual, so that ten thousand visits show at once: only
// the lines on the screen are ever turned into text.
class HistoryList : public wxListCtrl
{
public:
    enum Column
    {
        COLUMN_DATE,
        COLUMN_SERIAL,
        COLUMN_PART,
        COLUMN_VERSIONS,
        COLUMN_RESULT,
        COLUMN_CAUSE,
        NUM_COLUMNS
    };

    HistoryList(wxWindow* pParent, wxWindowID id);

    void SetRows(std::vector<CHistoryRow>&& aRows);
    const std::vector<CHistoryRow>& GetRows() const { return m_aRows; }

    // The text a line shows in a column.
    static wxString CellText(const CHistoryRow& row, long lColumn);

protected:
    wxString OnGetItemText(long lItem, long lColumn) const override;

private:
    std::vector<CHistoryRow> m_aRows;
};

#endif
