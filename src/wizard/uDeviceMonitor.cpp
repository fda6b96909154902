/*
 * Watches udev for events on block devices and forwards them to the wizard window. The constructor
 * opens a netlink monitor filtered to the "block" subsystem and watches its descriptor with a
 * QSocketNotifier. Each time the descriptor is readable, OnEvent turns the event's action into an
 * arrival or a removal message for the host's WndProc. If any setup step fails, the constructor
 * stops early with FNotifier null, which Active() reports.
 */
#include "uDeviceMonitor.h"

#include <QSocketNotifier>
#include <cstring>
#include <libudev.h>

#include "uSelectSourceDrivePage.h"
#include "uWizardMain.h"

TDeviceMonitor::TDeviceMonitor(TWizardMain* AHost) : QObject(AHost), FHost(AHost) {
  FUdev = udev_new();
  if (!FUdev) return;
  FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
  if (!FMonitor ||
      udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(FMonitor) < 0)
    return;
  // The notifier is created only after receiving is enabled, so a non-null FNotifier means the
  // monitor works.
  FNotifier = new QSocketNotifier(udev_monitor_get_fd(FMonitor), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] { OnEvent(); });
}

TDeviceMonitor::~TDeviceMonitor() {
  // The notifier goes before the monitor, so it never watches a descriptor that unref has closed.
  delete FNotifier;
  if (FMonitor) udev_monitor_unref(FMonitor);
  if (FUdev) udev_unref(FUdev);
}

void TDeviceMonitor::OnEvent() {
  // Takes one device per notification.
  udev_device* Device = udev_monitor_receive_device(FMonitor);
  if (!Device) return;
  const char* Action = udev_device_get_action(Device);
  uintptr_t Kind = 0;
  if (Action && std::strcmp(Action, "add") == 0) Kind = DBT_DEVICEARRIVAL;
  // A medium changing in a card reader arrives as "change".
  if (Action && std::strcmp(Action, "change") == 0) Kind = DBT_DEVICEARRIVAL;
  // Any other action leaves Kind at 0, and no message is sent.
  if (Action && std::strcmp(Action, "remove") == 0) Kind = DBT_DEVICEREMOVECOMPLETE;
  // Only Kind is passed on, so the device can be released before the host is told.
  udev_device_unref(Device);
  if (Kind == 0) return;
  TWizardMessage Message{WM_DEVICECHANGE, Kind, 0, 0};
  FHost->WndProc(Message);
}
