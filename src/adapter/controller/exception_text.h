// The text of the server's exception report: its message, then one line per frame.
#pragma once

#include <QString>

class TMemoryStream;

// Reads the report from the stream's position: Int32 (skipped), the message, Int32 count, then
// per frame Int32 line, function, source and parameters. A short report gives what it holds.
QString ExceptionText(TMemoryStream& stream);
