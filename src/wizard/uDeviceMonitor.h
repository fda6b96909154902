#pragma once
// Block devices arriving and leaving, from udev, told to the wizard as the device-change
// message its listening pages know.
#include <QObject>

class QSocketNotifier;
class TWizardMain;
struct udev;
struct udev_monitor;

class TDeviceMonitor final : public QObject {
  Q_OBJECT
public:
  explicit TDeviceMonitor(TWizardMain* AHost);
  ~TDeviceMonitor() override;
  TDeviceMonitor(const TDeviceMonitor&) = delete;
  TDeviceMonitor& operator=(const TDeviceMonitor&) = delete;
  // False when udev could not be asked (no udev in a container): the list then
  // changes only when the page is entered again.
  bool Active() const { return FNotifier != nullptr; }

private:
  void OnEvent();

  TWizardMain* FHost;
  udev* FUdev = nullptr;
  udev_monitor* FMonitor = nullptr;
  QSocketNotifier* FNotifier = nullptr;
};
