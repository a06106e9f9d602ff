#ifndef VANTORIX_APP_HISTORYLIST_H
#define VANTORIX_APP_HISTORYLIST_H

#include "history/CHistoryRow.h"

class CServiceHistory;

#include <wx/listctrl.h>

#include <vector>

// The History page's list: one line per part (date, serial, part, from -> to,
// result, cause). Virtual, so that ten thousand visits show at once: it
// holds only the rows' ids, and reads a row from the history when its line
// comes into view.
class HistoryList : public wxListCtrl
{
public:
    enum Column
    {
        COLUMN_DATE,
        COLUMN_SERIAL,
        COLUMN_CABLE,
        COLUMN_PART,
        COLUMN_VERSIONS,
        COLUMN_RESULT,
        COLUMN_CAUSE,
        NUM_COLUMNS
    };

    HistoryList(wxWindow* pParent, wxWindowID id, const CServiceHistory* pHistory);

    void SetRowIds(std::vector<long long>&& allIds);

    // The text a line shows in a column.
    static wxString CellText(const CHistoryRow& row, long lColumn);

protected:
    wxString OnGetItemText(long lItem, long lColumn) const override;

private:
    const CServiceHistory* m_pHistory;
    std::vector<long long> m_allIds;
    // The line last read: its cells are asked for one after the other.
    mutable long m_lCachedItem;
    mutable CHistoryRow m_CachedRow;
};

#endif
