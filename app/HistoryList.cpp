#include "app/HistoryList.h"

#include "history/CPartOutcome.h"
#include "history/CServiceHistory.h"

#include <utility>

HistoryList::HistoryList(wxWindow* pParent, wxWindowID id, const CServiceHistory* pHistory)
    : wxListCtrl(pParent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL),
      m_pHistory(pHistory),
      m_lCachedItem(-1)
{
    AppendColumn(_("Date"), wxLIST_FORMAT_LEFT, 150);
    AppendColumn(_("Serial"), wxLIST_FORMAT_LEFT, 130);
    AppendColumn(_("Cable"), wxLIST_FORMAT_LEFT, 70);
    AppendColumn(_("Part"), wxLIST_FORMAT_LEFT, 105);
    AppendColumn(wxString::FromUTF8("From \u2192 to"), wxLIST_FORMAT_LEFT, 100);
    AppendColumn(_("Result"), wxLIST_FORMAT_LEFT, 85);
    AppendColumn(_("Cause"), wxLIST_FORMAT_LEFT, 300);
}

void HistoryList::SetRowIds(std::vector<long long>&& allIds)
{
    m_allIds = std::move(allIds);
    m_lCachedItem = -1;
    SetItemCount(static_cast<long>(m_allIds.size()));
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

wxString HistoryList::OnGetItemText(long lItem, long lColumn) const
{
    if (lItem < 0 || lItem >= static_cast<long>(m_allIds.size()) || !m_pHistory)
        return wxString();
    if (lItem != m_lCachedItem)
    {
        m_CachedRow = CHistoryRow();
        m_pHistory->ReadRow(m_allIds[static_cast<size_t>(lItem)], &m_CachedRow);
        m_lCachedItem = lItem;
    }
    return CellText(m_CachedRow, lColumn);
}
