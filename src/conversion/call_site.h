// The call sites of the run: every call in the driver's sequence has its own
// fixed number, shown in the run-time error report ("Error N at pgm-ctr: S")
// as the place of the failure. The numbers are part of what users look up in
// the manual, so a site keeps its number for good; new sites go at the end.
#pragma once

#include <string_view>

namespace tolvan {

enum CallSite : int {
  kSiteClearScreen = 1,
  kSiteBanner,
  kSiteBannerLineEnd,
  kSiteBannerBlankRow,
  kSiteNotFoundPrefix,
  kSiteNotFoundName,
  kSiteNotFoundSuffix,
  kSiteNotFoundLineEnd,
  kSiteNotFoundBlankRow,
  kSiteSyntax,
  kSiteSyntaxLineEnd,
  kSiteSyntaxBlankRow,
  kSiteOutputNote,
  kSiteOutputNoteLineEnd,
  kSiteOpenListing,
  kSiteCreateDirectoryFile,
  kSiteAtEnd,
  kSiteReadLine,
  kSiteWriteText,
  kSiteEndLine,
  kSiteMoveCursor,
  kSiteScreenText,
  kSiteProgressText,
  kSiteProgressLineEnd,
  kSitePollKey,
  kSiteSummaryCount,
  kSiteSummaryText,
  kSiteSummaryLineEnd,
  kSiteDone,
  kSiteDoneLineEnd,
  // Sites of steps that run outside the sequence above.
  kSiteCloseDirectoryFile,  // the last close of FILES.DIR on the normal end
  kSiteTakeOver,            // the console's set-up before the first step
  kSiteCommandTail,         // joining the arguments into the listing's name
  kSiteListingExists,       // the existence test
  kSiteConvertLine,         // classifying and converting one listing line
};

// Each site with the step it names, in the words of the manual.
struct CallSiteStep {
  CallSite site;
  std::string_view step;
};

inline constexpr CallSiteStep kCallSiteSteps[] = {
    {kSiteClearScreen, "clearing the screen"},
    {kSiteBanner, "showing the banner"},
    {kSiteBannerLineEnd, "the line end after the banner"},
    {kSiteBannerBlankRow, "the blank row after the banner"},
    {kSiteNotFoundPrefix, "the not-found message: \"ERROR: \""},
    {kSiteNotFoundName, "the not-found message: the name"},
    {kSiteNotFoundSuffix, "the not-found message: \" file not found.\""},
    {kSiteNotFoundLineEnd, "the line end after the not-found message"},
    {kSiteNotFoundBlankRow, "the blank row after the not-found message"},
    {kSiteSyntax, "the syntax line"},
    {kSiteSyntaxLineEnd, "the line end after the syntax line"},
    {kSiteSyntaxBlankRow, "the blank row after the syntax line"},
    {kSiteOutputNote, "the output note"},
    {kSiteOutputNoteLineEnd, "the line end after the output note"},
    {kSiteOpenListing, "opening the listing"},
    {kSiteCreateDirectoryFile, "creating or emptying FILES.DIR"},
    {kSiteAtEnd, "testing for the end of the listing"},
    {kSiteReadLine, "reading a listing line"},
    {kSiteWriteText, "writing an entry to FILES.DIR"},
    {kSiteEndLine, "writing an entry's line end to FILES.DIR"},
    {kSiteMoveCursor, "moving the cursor to the progress row"},
    {kSiteScreenText, "forming the progress text"},
    {kSiteProgressText, "showing the progress text"},
    {kSiteProgressLineEnd, "the line end after the progress text"},
    {kSitePollKey, "polling the keyboard"},
    {kSiteSummaryCount, "showing the count"},
    {kSiteSummaryText, "showing \"lines written to FILES.DIR\""},
    {kSiteSummaryLineEnd, "the line end after the count"},
    {kSiteDone, "showing \"Done.\""},
    {kSiteDoneLineEnd, "the line end after \"Done.\""},
    {kSiteCloseDirectoryFile, "closing FILES.DIR at the normal end"},
    {kSiteTakeOver, "taking over the terminal"},
    {kSiteCommandTail, "taking the listing's name from the arguments"},
    {kSiteListingExists, "looking for the listing"},
    {kSiteConvertLine, "converting a listing line"},
};

}  // namespace tolvan
