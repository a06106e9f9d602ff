#ifndef VANTORIX_SERVER_SERVERERRORS_H
#define VANTORIX_SERVER_SERVERERRORS_H

// The codes a failed server operation leaves for GetError; the controller
// prints them behind its own messages, so they keep their numbers.
namespace ServerErrors
{
const int LIST = 1;              // a listing failed (account or log folder)
const int TREES = 2;             // the account folder is not exactly "Dev" and "Release"
const int LIST_DEV = 3;
const int CHDIR = 5;             // a change of folder failed
const int LIST_RELEASE = 6;
const int RELEASE_EMPTY = 7;
const int CHDIR_RELEASE = 8;
const int ASCII = 9;             // the ASCII type was refused
const int CONNECT = 10;          // connect, TLS or login failed
const int DEV_INDEX = 12;        // version folder number beyond "Dev"
const int RELEASE_INDEX = 13;    // ... beyond "Release"
const int CATALOGUE = 14;        // "Versions.txt" not fetched
const int DOWNLOAD = 16;         // + module number: the module's file not downloaded
// 19 and 20 (the catalogue's format) come from CCatalogue.
const int SIGNATURE = 21;        // the catalogue or a firmware file failed the maker's signature
const int CATALOGUE_OLDER = 22;  // an older catalogue than this PC has seen, or its memory unreadable
}

#endif
