// amixcvrt's entries added to the index files as one change, whole or not at all: each index
// file it changes is written whole as a work file (the entries it held, then the new ones) and
// flushed; the change is recorded in AMAINT.PND with the names of those files; each work file is
// renamed into place and the folder flushed; the record goes. A run cut short before the record
// leaves work files that the next run (amaint's or amixcvrt's) deletes; one cut short after it
// is finished by the next run, which renames the work files still there. An entry is never
// written twice.
#pragma once

#include <string_view>

#include "door/index_files.h"

namespace amorada {

// The change, for the entries gathered in `appender`; nothing at all when it holds none.
void convertIntoIndexFiles(IndexFileAppender& appender,
                           const IndexFileAppender::Progress& progress);

// The steps after the record, taken by the change itself and by the next run after an
// interruption: `details` are the record's lines, one index file's name each.
void finishIndexConversion(std::string_view details);

}  // namespace amorada
