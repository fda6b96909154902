#pragma once
// The launcher's message object: the common texts and those of the launcher's own ID.
#include <string>
#include <utility>

#include "support/uQuenwickErrorMessage.h"

class TLauncherErrorMessage : public TCommonErrorMessage {
public:
  // ASettingsURL is the address of the settings archive, named by code 7.
  explicit TLauncherErrorMessage(std::string ASettingsURL = {})
      : FSettingsURL(std::move(ASettingsURL)) {}

  std::string GetDisplayText() const override;
  bool SetMessage(TErrorDisplayStatus aStatus, TAppId anApp, uint16_t anErrorCode,
                  const std::string& Msg) override;

private:
  std::string FSettingsURL;
};
