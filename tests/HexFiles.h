#ifndef VANTORIX_TESTS_HEXFILES_H
#define VANTORIX_TESTS_HEXFILES_H

// Firmware files for tests: binary contents written to a temporary
// directory and turned into Intel HEX by the real tools (srec_cat, objcopy).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

class CHexFiles
{
public:
    enum Tool
    {
        TOOL_SREC_CAT,
        TOOL_OBJCOPY
    };

    CHexFiles()
    {
        char acTemplate[] = "/tmp/vantorix-hex-XXXXXX";
        const char* pcDir = mkdtemp(acTemplate);
        m_strDir = pcDir ? pcDir : "";
    }
    ~CHexFiles()
    {
        if (!m_strDir.empty())
            std::system(("rm -rf '" + m_strDir + "'").c_str());
    }

    const std::string& GetDir() const { return m_strDir; }

    // Random bytes from a fixed seed; no aligned group of four reads as empty.
    static std::vector<unsigned char> RandomBytes(size_t uSize, unsigned int uSeed)
    {
        std::mt19937 rng(uSeed);
        std::vector<unsigned char> aucData(uSize);
        for (size_t i = 0; i < uSize; ++i)
            aucData[i] = static_cast<unsigned char>(1 + rng() % 0xFE);
        return aucData;
    }

    // Writes the bytes as a binary file and converts it to Intel HEX placed at
    // ulAddress with the chosen tool; returns the HEX file's text ("" on failure).
    std::string MakeHex(const std::vector<unsigned char>& aucData, unsigned long ulAddress, Tool eTool)
    {
        const std::string strBin = m_strDir + "/in.bin";
        const std::string strHex = m_strDir + "/out.hex";
        {
            std::ofstream file(strBin, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(aucData.data()), static_cast<std::streamsize>(aucData.size()));
        }
        std::remove(strHex.c_str());
        char acAddress[32];
        std::snprintf(acAddress, sizeof(acAddress), "0x%lX", ulAddress);
        std::string strCommand;
        if (eTool == TOOL_SREC_CAT)
            strCommand = "srec_cat '" + strBin + "' -binary -offset " + acAddress + " -o '" + strHex + "' -intel";
        else
            strCommand = "objcopy -I binary -O ihex --change-addresses " + std::string(acAddress) + " '" + strBin
                         + "' '" + strHex + "'";
        if (std::system(strCommand.c_str()) != 0)
            return "";
        std::ifstream file(strHex, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Several binaries, each at its own linear address, in one HEX file
    // written by srec_cat; nothing is written between them, unless a fill
    // range is given ("0 0x15000": srec_cat -fill 0xFF over it, as a maker
    // fills the holes of an image).
    struct Part
    {
        unsigned long ulAddress;
        std::vector<unsigned char> aucData;
    };
    std::string MakeHexParts(const std::vector<Part>& aParts, const std::string& strFill = "")
    {
        const std::string strHex = m_strDir + "/parts.hex";
        std::string strCommand = "srec_cat '('";
        for (size_t u = 0; u < aParts.size(); ++u)
            strCommand += " '" + WritePart(u, aParts[u]) + "' -binary -offset " + Address(aParts[u].ulAddress);
        strCommand += " ')'";
        if (!strFill.empty())
            strCommand += " -fill 0xFF " + strFill;
        strCommand += " -o '" + strHex + "' -intel";
        return RunAndRead(strCommand, strHex);
    }

    // The same parts as the sections of an ELF file (the first its .text,
    // the others added behind it, each at its address), turned into Intel
    // HEX by objcopy -O ihex as a maker's build does.
    std::string MakeElfHex(const std::vector<Part>& aParts)
    {
        if (aParts.empty())
            return "";
        const std::string strElf = m_strDir + "/fw.elf";
        const std::string strHex = m_strDir + "/elf.hex";
        std::remove(strElf.c_str());
        std::string strCommand = "objcopy -I binary -O elf32-i386 -B i386 --change-section-address .data=" +
                                 Address(aParts[0].ulAddress) + " --rename-section .data=.text,alloc,load,contents '" +
                                 WritePart(0, aParts[0]) + "' '" + strElf + "'";
        for (size_t u = 1; u < aParts.size(); ++u)
        {
            const std::string strSection = ".part" + std::to_string(u);
            strCommand += " && objcopy --add-section " + strSection + "='" + WritePart(u, aParts[u]) +
                          "' --set-section-flags " + strSection + "=alloc,load,contents --change-section-address " +
                          strSection + "=" + Address(aParts[u].ulAddress) + " '" + strElf + "'";
        }
        strCommand += " && objcopy -O ihex '" + strElf + "' '" + strHex + "'";
        return RunAndRead(strCommand, strHex);
    }

    // Lines of a text without their line feeds, as the server part hands them out.
    static std::vector<std::string> SplitLines(const std::string& strText)
    {
        std::vector<std::string> astrLines;
        size_t uStart = 0;
        while (uStart < strText.size())
        {
            size_t uEnd = strText.find('\n', uStart);
            if (uEnd == std::string::npos)
                uEnd = strText.size();
            astrLines.push_back(strText.substr(uStart, uEnd - uStart));
            uStart = uEnd + 1;
        }
        return astrLines;
    }

private:
    std::string WritePart(size_t uIndex, const Part& part) const
    {
        const std::string strBin = m_strDir + "/part" + std::to_string(uIndex) + ".bin";
        std::ofstream file(strBin, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(part.aucData.data()), static_cast<std::streamsize>(part.aucData.size()));
        return strBin;
    }

    static std::string Address(unsigned long ulAddress)
    {
        char acAddress[32];
        std::snprintf(acAddress, sizeof(acAddress), "0x%lX", ulAddress);
        return acAddress;
    }

    // Runs the command; the text of the file it wrote, "" when it failed.
    static std::string RunAndRead(const std::string& strCommand, const std::string& strOut)
    {
        std::remove(strOut.c_str());
        if (std::system(strCommand.c_str()) != 0)
            return "";
        std::ifstream file(strOut, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string m_strDir;
};

#endif
