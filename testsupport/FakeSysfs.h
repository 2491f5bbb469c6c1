#pragma once
// Test helper: network interfaces laid out in a temporary directory the way sysfs lays
// them out — `class/net/X` a relative link to `devices/…/net/X`, the interface's
// `device` a relative link to its device, the device's `driver` and `subsystem` relative
// links into `bus/` — for code that takes the sysfs root as a parameter.

#include "testsupport/ScratchTools.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace qen::testing {

class FakeSysfs {
  public:
    const std::filesystem::path& root() const { return directory_.path(); }

    // A device directory such as "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", with
    // `subsystem` leading to bus/<bus> and `driver` to bus/<bus>/drivers/<driver>.
    void addDevice(const std::string& device, const std::optional<std::string>& bus = std::nullopt,
                   const std::optional<std::string>& driver = std::nullopt) const {
        std::filesystem::create_directories(root() / device);
        if (!bus) return;
        const std::filesystem::path busDirectory = "bus/" + *bus;
        std::filesystem::create_directories(root() / busDirectory);
        link(device + "/subsystem", busDirectory);
        if (!driver) return;
        std::filesystem::create_directories(root() / busDirectory / "drivers" / *driver);
        link(device + "/driver", busDirectory / "drivers" / *driver);
    }

    // The attributes of a USB device (not of its interface): IDs as four hex digits.
    void addUSBDevice(const std::string& device, const std::string& vendorID, const std::string& productID,
                      const std::optional<std::string>& product) const {
        addDevice(device, "usb");
        write(device + "/idVendor", vendorID + "\n");
        write(device + "/idProduct", productID + "\n");
        if (product) write(device + "/product", *product + "\n");
    }

    // The interface lives in <device>/net/<name>, or in devices/virtual/net/<name> when it
    // has no device; returns its directory below the root. `ueventLines` such as
    // "DEVTYPE=wlan\n"; `type` the ARPHRD number. Its address is 02:00:00:00:00:01, the
    // hardware's own (addr_assign_type 0), its index the next after 1; tests rewrite these files as they
    // need.
    std::filesystem::path addInterface(const std::string& name, const std::optional<std::string>& device,
                                       const std::string& ueventLines = {},
                                       const std::string& type = "1") const {
        const std::filesystem::path directory =
            std::filesystem::path(device.value_or("devices/virtual")) / "net" / name;
        std::filesystem::create_directories(root() / directory);
        write(directory / "type", type + "\n");
        write(directory / "address", "02:00:00:00:00:01\n");
        write(directory / "addr_assign_type", "0\n");
        write(directory / "ifindex", std::to_string(++lastIndex_) + "\n");
        write(directory / "uevent", ueventLines + "INTERFACE=" + name + "\n");
        if (device) link(directory / "device", *device);
        std::filesystem::create_directories(root() / "class/net");
        link("class/net/" + name, directory);
        return directory;
    }

    void write(const std::filesystem::path& relative, const std::string& text) const {
        std::filesystem::create_directories((root() / relative).parent_path());
        std::ofstream out(root() / relative, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + relative.string());
    }

    // A link at `relative` to `target` (both below the root), stored relative as sysfs stores it.
    void link(const std::filesystem::path& relative, const std::filesystem::path& target) const {
        const std::filesystem::path at = root() / relative;
        std::filesystem::remove(at);
        std::filesystem::create_symlink((root() / target).lexically_relative(at.parent_path()), at);
    }

    // A link stored exactly as given, for links that lead somewhere else.
    void rawLink(const std::filesystem::path& relative, const std::filesystem::path& text) const {
        const std::filesystem::path at = root() / relative;
        std::filesystem::remove(at);
        std::filesystem::create_symlink(text, at);
    }

  private:
    ScratchDirectory directory_;
    mutable int lastIndex_ = 1; // 1 is the loopback's
};

} // namespace qen::testing
