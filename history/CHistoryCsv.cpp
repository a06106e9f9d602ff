#include "history/CHistoryCsv.h"

#include "history/CPartOutcome.h"
#include "output/CFilePath.h"
#include "history/CServiceHistory.h"

#include <cerrno>
#include <cstring>
#include <fstream>

const char* const CHistoryCsv::HEADER = "started,unit_serial,part,from_version,to_version,result,cause,log_name\r\n";

void CHistoryCsv::AppendField(std::string* pstrLine, const std::string& strField)
{
    if (strField.find_first_of(",\"\r\n") == std::string::npos)
    {
        *pstrLine += strField;
        return;
    }
    *pstrLine += '"';
    for (char c : strField)
    {
        if (c == '"')
            *pstrLine += '"';
        *pstrLine += c;
    }
    *pstrLine += '"';
}

std::string CHistoryCsv::Line(const CHistoryRow& row)
{
    std::string strLine;
    AppendField(&strLine, row.m_strStarted);
    strLine += ',';
    AppendField(&strLine, row.m_strSerial);
    strLine += ',';
    AppendField(&strLine, CPartOutcome::PartName(row.m_iPart));
    strLine += ',';
    AppendField(&strLine, row.m_strFromVersion);
    strLine += ',';
    AppendField(&strLine, row.m_strToVersion);
    strLine += ',';
    AppendField(&strLine, row.m_strResult);
    strLine += ',';
    AppendField(&strLine, row.m_strCause);
    strLine += ',';
    AppendField(&strLine, row.m_strLogName);
    strLine += "\r\n";
    return strLine;
}

bool CHistoryCsv::Write(const CServiceHistory& history, std::ostream& out, size_t* puRows)
{
    out << HEADER;
    size_t uRows = 0;
    const bool bRead = history.ForEachRow(std::string(), false, [&out, &uRows](CHistoryRow& row) {
        out << Line(row);
        ++uRows;
    });
    out.flush();
    if (puRows)
        *puRows = uRows;
    return bRead && out.good();
}

int CHistoryCsv::Export(const std::string& strHistoryPath, const std::string& strOutFile, std::ostream& stdOut,
                        std::string* pstrError)
{
    CServiceHistory history;
    if (!history.Open(strHistoryPath, CServiceHistory::MODE_EXPORT))
    {
        *pstrError = history.GetProblem();
        return 1;
    }
    if (strOutFile == "-")
    {
        if (!Write(history, stdOut))
        {
            *pstrError = "Service history not exported: standard output could not be written, or " + strHistoryPath +
                         " could not be read to its end.\n";
            return 2;
        }
        return 0;
    }
    std::ofstream file(CFilePath::Native(strOutFile), std::ios::binary | std::ios::trunc);
    if (!file)
    {
        *pstrError = "Service history not exported: " + strOutFile + " could not be made (" + std::strerror(errno) +
                     "). Choose a folder you may write to.\n";
        return 2;
    }
    const bool bWritten = Write(history, file);
    file.close();
    if (!bWritten || file.fail())
    {
        *pstrError = "Service history not exported: " + strOutFile + " could not be written in full, or " +
                     strHistoryPath + " could not be read to its end. Check the disk.\n";
        return 2;
    }
    return 0;
}
