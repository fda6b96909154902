/*
 * Builds the support mail's text and sends the error log. SupportMailLines gives the body lines.
 * SupportMailto percent-encodes them into a mailto address, and SendErrLog joins them with CRLF
 * for a packet that carries the log file.
 */
#include "uAbout.h"

#include <sys/stat.h>

#include "uQuenwickErrorMessage.h"
#include "uSourceSender.h"

namespace {
const char* const CProduct = "Quenwick";
const char* const CHint =
    "describe your problem detailed here, do not hesitate to include screenshots";
} // namespace

std::vector<std::string> SupportMailLines(const std::string& AVersion) {
  return {std::string("Program: [") + CProduct + "]", "Version: [" + AVersion + "]",
          std::string("Problem description: <") + CHint + ">"};
}

// Example: "a b@c" with AKeep "@" gives "a%20b@c"; a byte of a UTF-8 sequence such as 0xC3 always
// becomes "%C3", since AKeep is consulted only for ASCII bytes.
std::string PercentEncode(const std::string& AText, const std::string& AKeep) {
  static const char* const CHex = "0123456789ABCDEF";
  std::string Result;
  for (const char C : AText) {
    const auto Byte = static_cast<unsigned char>(C);
    const bool Unreserved = (Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') ||
                            (Byte >= '0' && Byte <= '9') || Byte == '-' || Byte == '.' ||
                            Byte == '_' || Byte == '~';
    if (Unreserved || (Byte < 0x80 && AKeep.find(C) != std::string::npos)) {
      Result += C;
    } else {
      Result += '%';
      Result += CHex[Byte >> 4];
      Result += CHex[Byte & 15];
    }
  }
  return Result;
}

std::string SupportMailto(const std::string& AEmail, const std::string& AVersion) {
  std::string Body;
  for (const std::string& Line : SupportMailLines(AVersion)) {
    // The separator goes between lines only, so three lines give two "%0A" and no trailing one.
    if (!Body.empty()) Body += "%0A";
    Body += PercentEncode(Line);
  }
  return "mailto:" + PercentEncode(AEmail, "@") + "?body=" + Body;
}

TSendErrLogResult SendErrLog(const std::string& AEmail, const std::string& AVersion) {
  const std::string Log = AppDataDir() + "/" + ErrorLogName();
  struct stat Info {};
  // An empty AppDataDir would leave the path as "/" plus the name, so it counts as no log.
  if (AppDataDir().empty() || ::stat(Log.c_str(), &Info) != 0) return TSendErrLogResult::Absent;
  try {
    const std::vector<std::string> Lines = SupportMailLines(AVersion);
    // Joined as plain text with CRLF, not percent-encoded, since this body goes to the sender
    // rather than into an address.
    const std::string Body = Lines[0] + "\r\n" + Lines[1] + "\r\n" + Lines[2];
    std::unique_ptr<TSendSourcePacket> Packet = SourceSender::CreatePacket();
    Packet->AddItem("err.log file of Quenwick").AddFile(Log);
    SourceSender::SendPacket(*Packet, AEmail, "err.log file of Quenwick", Body);
    return TSendErrLogResult::Sent;
  } catch (const std::exception&) {
    ReportError(edsSilent, AID_Common_Forms, 1, "[TfAbout.btnSendErrLogClick]");
    return TSendErrLogResult::Failed;
  }
}
