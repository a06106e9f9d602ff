#ifndef VANTORIX_APP_HISTORYLIST_H
#define VANTORIX_APP_HISTORYLIST_H

#include "history/CHistoryRow.h"

class CServiceHistory;

#include <wx/vlbox.h>

#include <unordered_map>
#include <vector>

// The History page's list: one entry per part, in two lines that wrap at the
// list's width, so that nothing needs a sideways scroll in the fixed-size
// window: "date, serial, cable, part, from -> to"; then, in bold, "result: cause". Virtual, so that ten thousand visits show at once: it holds
// only the rows' ids, and reads a row from the history when its entry comes
// into view.
class HistoryList : public wxVListBox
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

    // The text of one field of an entry.
    static wxString CellText(const CHistoryRow& row, long lColumn);
    wxString GetItemText(long lItem, int iColumn) const;
    // The entry's lines as drawn, each within the list's width: first the
    // part's lines, then the result's (which are bold).
    std::vector<wxString> ShownLines(size_t uItem, size_t* puPartLines) const;

protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t uItem) const override;
    wxCoord OnMeasureItem(size_t uItem) const override;
    void OnDrawSeparator(wxDC& dc, wxRect& rect, size_t uItem) const override;

private:
    static const int MARGIN = 4;
    static const size_t MAX_CACHED_ROWS = 512;

    // A row as read, and its lines once wrapped for the current width.
    struct Entry
    {
        CHistoryRow row;
        bool bWrapped = false;
        std::vector<wxString> astrLines;
        size_t uPartLines = 0;
    };

    Entry& CachedEntry(size_t uItem) const;
    const CHistoryRow& Row(size_t uItem) const { return CachedEntry(uItem).row; }
    int TextWidth() const;
    wxCoord LineHeight() const;
    void OnSize(wxSizeEvent& event);

    const CServiceHistory* m_pHistory;
    std::vector<long long> m_allIds;
    // The entries drawn and measured lately, read once from the history.
    mutable std::unordered_map<size_t, Entry> m_cachedRows;
    wxFont m_boldFont;
    int m_iWrappedWidth;  // the width the entries' heights were measured for
    mutable wxCoord m_iLineHeight;  // 0 until measured
};

#endif
