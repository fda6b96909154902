#pragma once
// What the About dialog says and does below its window: the support mail's text and
// the error log sent to support as a ZIP archive.
#include <string>
#include <vector>

// The three lines of the support mail's body.
std::vector<std::string> SupportMailLines(const std::string& AVersion);
// "mailto:" with the address and the body, each value percent-encoded as RFC 6068
// asks, the lines joined by "%0A".
std::string SupportMailto(const std::string& AEmail, const std::string& AVersion);
// Every byte but the unreserved ones (letters, digits, "-._~") and AKeep as "%XX".
std::string PercentEncode(const std::string& AText, const std::string& AKeep = "");

enum class TSendErrLogResult { Absent, Sent, Failed };
// Packs AppDataDir's error log into "err.log file of Quenwick.zip" in the temporary
// folder and opens a message to AEmail with it attached. Absent when there is no log;
// Failed after a silent line in the log.
TSendErrLogResult SendErrLog(const std::string& AEmail, const std::string& AVersion);
