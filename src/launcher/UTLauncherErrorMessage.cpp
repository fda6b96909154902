/*
 * Adds the launcher's own texts to the common error messages. Codes under the launcher's ID get a
 * fixed wording around the message, and SetMessage accepts them too.
 */
#include "UTLauncherErrorMessage.h"

std::string TLauncherErrorMessage::GetDisplayText() const {
  const std::string Common = TCommonErrorMessage::GetDisplayText();
  // Any other ID keeps the common text, and a launcher code outside 1 to 7 gives the bare message.
  if (FAppId != AID_Launcher) return Common;
  switch (FErrorCode) {
  case 1:
    return "[MainForm Error]: " + FMSG;
  case 2:
    return "Both settings files " + FMSG + " absent. The process terminated.";
  case 3:
    return "Could not create setup process. " + FMSG;
  case 4:
    return "Could not create Quenwick process. " + FMSG;
  case 5:
    return "[TChromeNavigator Error]: " + FMSG;
  case 6:
    return "[TChromeHider Error]: " + FMSG;
  case 7:
    return "Empty URLList. ApplicationName=Quenwick; SettingsURL=" + FSettingsURL;
  default:
    return FMSG;
  }
}

bool TLauncherErrorMessage::SetMessage(TErrorDisplayStatus aStatus, TAppId anApp,
                                       uint16_t anErrorCode, const std::string& Msg) {
  const bool Common = TCommonErrorMessage::SetMessage(aStatus, anApp, anErrorCode, Msg);
  // True when the common object takes the message or when the ID is the launcher's.
  return Common || anApp == AID_Launcher;
}
