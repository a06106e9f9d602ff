#ifndef VANTORIX_APP_CTEXTFIT_H
#define VANTORIX_APP_CTEXTFIT_H

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxDC;
class wxStaticText;

// Puts a text into a label of fixed size so that all of it shows: wrapped
// at the label's width, in the largest type from iMaxPoints down to
// iMinPoints whose lines fit its height. The label never grows over its
// neighbours; a text too long even in the smallest type keeps as many whole
// lines as fit and ends in "...".
class CTextFit
{
public:
    virtual ~CTextFit();

    // The point size used; 0 when the text had to be cut.
    static int Fit(wxStaticText* pLabel, const wxString& strText, int iMaxPoints, int iMinPoints);
    // The text broken into lines no wider than iWidth in the DC's font (at
    // blanks, a long path after a "/" or "_").
    static wxString Wrap(const wxDC& dc, const wxString& strText, int iWidth);
    // True when the label's text, in its font, lies within the label.
    static bool Fits(const wxStaticText* pLabel);
};

#endif
