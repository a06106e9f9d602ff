#include "app/HistoryList.h"

#include "app/CTextFit.h"
#include "history/CPartOutcome.h"
#include "history/CServiceHistory.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <utility>

HistoryList::HistoryList(wxWindow* pParent, wxWindowID id, const CServiceHistory* pHistory)
    // A size of its own from the start: a list of many entries made at the
    // toolkit's default size has no room for its scroll bar until the page
    // is laid out, which the toolkit reports as an error.
    : wxVListBox(pParent, id, wxDefaultPosition, pParent->FromDIP(wxSize(400, 200)), wxLB_SINGLE),
      m_pHistory(pHistory),
      m_boldFont(GetFont().Bold()),
      m_iWrappedWidth(-1),
      m_iLineHeight(0)
{
    Bind(wxEVT_SIZE, &HistoryList::OnSize, this);
}

void HistoryList::SetRowIds(std::vector<long long>&& allIds)
{
    m_allIds = std::move(allIds);
    m_cachedRows.clear();
    m_iWrappedWidth = TextWidth();
    SetItemCount(m_allIds.size());
    Refresh();
}

wxString HistoryList::CellText(const CHistoryRow& row, long lColumn)
{
    switch (lColumn)
    {
    case COLUMN_DATE:
    {
        // "2026-12-15 21:40:03": the bench's local time; the offset is in the export.
        std::string strDate = row.m_strStarted.substr(0, 19);
        if (strDate.size() > 10 && strDate[10] == 'T')
            strDate[10] = ' ';
        return wxString::FromUTF8(strDate.c_str());
    }
    case COLUMN_SERIAL:
        return wxString::FromUTF8(row.m_strSerial.c_str());
    case COLUMN_CABLE:
        return wxString::FromUTF8(row.m_strCable.c_str());
    case COLUMN_PART:
        return wxString::FromUTF8(CPartOutcome::PartName(row.m_iPart));
    case COLUMN_VERSIONS:
        return row.m_strToVersion.empty() ? wxString::FromUTF8(row.m_strFromVersion.c_str())
                                          : wxString::FromUTF8((row.m_strFromVersion + " \u2192 " + row.m_strToVersion).c_str());
    case COLUMN_RESULT:
        return wxString::FromUTF8(row.m_strResult.c_str());
    case COLUMN_CAUSE:
        return wxString::FromUTF8(row.m_strCause.c_str());
    default:
        return wxString();
    }
}

wxString HistoryList::GetItemText(long lItem, int iColumn) const
{
    if (lItem < 0 || static_cast<size_t>(lItem) >= m_allIds.size())
        return wxString();
    return CellText(Row(static_cast<size_t>(lItem)), iColumn);
}

HistoryList::Entry& HistoryList::CachedEntry(size_t uItem) const
{
    auto it = m_cachedRows.find(uItem);
    if (it != m_cachedRows.end())
        return it->second;
    // Drawing asks for the entries in view, measuring for a sample of the
    // rest: a bounded cache, emptied when full.
    if (m_cachedRows.size() >= MAX_CACHED_ROWS)
        m_cachedRows.clear();
    Entry& entry = m_cachedRows[uItem];
    if (m_pHistory && uItem < m_allIds.size())
        m_pHistory->ReadRow(m_allIds[uItem], &entry.row);
    return entry;
}

int HistoryList::TextWidth() const
{
    const int iWidth = GetClientSize().GetWidth() - 2 * MARGIN;
    return iWidth > 50 ? iWidth : 50;
}

std::vector<wxString> HistoryList::ShownLines(size_t uItem, size_t* puPartLines) const
{
    Entry& entry = CachedEntry(uItem);
    if (!entry.bWrapped)
    {
        const CHistoryRow& row = entry.row;
        wxString strPart;
        for (long lColumn : {COLUMN_DATE, COLUMN_SERIAL, COLUMN_CABLE, COLUMN_PART, COLUMN_VERSIONS})
        {
            // "1.50 -> 2.00" stays on one line.
            wxString strCell = CellText(row, lColumn);
            strCell.Replace(wxString::FromUTF8(" \u2192 "), wxString::FromUTF8("\u00A0\u2192\u00A0"));
            if (!strCell.empty())
                strPart += (strPart.empty() ? "" : ", ") + strCell;
        }
        wxString strResult = CellText(row, COLUMN_RESULT).Trim();
        const wxString strCause = CellText(row, COLUMN_CAUSE).Trim();
        if (!strCause.empty())
            strResult += (strResult.empty() ? "" : ": ") + strCause;

        wxClientDC dc(const_cast<HistoryList*>(this));
        const int iWidth = TextWidth();
        auto addLines = [&entry, &dc, iWidth](const wxString& strText) {
            // Most texts fit as they are: one measure instead of one a word.
            const wxString strWrapped = strText.find('\n') == wxString::npos && dc.GetTextExtent(strText).GetWidth() <= iWidth
                                            ? strText
                                            : CTextFit::Wrap(dc, strText, iWidth);
            size_t uStart = 0;
            while (uStart <= strWrapped.size())
            {
                size_t uEnd = strWrapped.find('\n', uStart);
                if (uEnd == wxString::npos)
                    uEnd = strWrapped.size();
                entry.astrLines.push_back(strWrapped.substr(uStart, uEnd - uStart));
                uStart = uEnd + 1;
            }
        };
        dc.SetFont(GetFont());
        addLines(strPart);
        entry.uPartLines = entry.astrLines.size();
        dc.SetFont(m_boldFont);
        addLines(strResult);
        entry.bWrapped = true;
    }
    if (puPartLines)
        *puPartLines = entry.uPartLines;
    return entry.astrLines;
}

wxCoord HistoryList::OnMeasureItem(size_t uItem) const
{
    return static_cast<wxCoord>(ShownLines(uItem, nullptr).size()) * LineHeight() + 2 * MARGIN;
}

wxCoord HistoryList::LineHeight() const
{
    if (m_iLineHeight <= 0)
    {
        wxClientDC dc(const_cast<HistoryList*>(this));
        dc.SetFont(m_boldFont);
        m_iLineHeight = dc.GetCharHeight();
    }
    return m_iLineHeight;
}

void HistoryList::OnDrawItem(wxDC& dc, const wxRect& rect, size_t uItem) const
{
    size_t uPartLines = 0;
    const std::vector<wxString> astrLines = ShownLines(uItem, &uPartLines);
    dc.SetTextForeground(IsSelected(uItem) ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                           : GetForegroundColour());
    const wxCoord iLine = LineHeight();
    wxCoord iY = rect.GetY() + MARGIN;
    for (size_t u = 0; u < astrLines.size(); ++u)
    {
        dc.SetFont(u < uPartLines ? GetFont() : m_boldFont);
        dc.DrawText(astrLines[u], rect.GetX() + MARGIN, iY);
        iY += iLine;
    }
}

void HistoryList::OnDrawSeparator(wxDC& dc, wxRect& rect, size_t uItem) const
{
    (void)uItem;
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT)));
    dc.DrawLine(rect.GetLeft(), rect.GetBottom(), rect.GetRight() + 1, rect.GetBottom());
    rect.Deflate(0, 1);
}

void HistoryList::OnSize(wxSizeEvent& event)
{
    event.Skip();
    // A new width wraps the entries anew: their heights are measured again.
    if (TextWidth() != m_iWrappedWidth)
    {
        m_iWrappedWidth = TextWidth();
        m_cachedRows.clear();
        SetItemCount(m_allIds.size());
        RefreshAll();
    }
}
