#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the system tells about a serial port: its name and, for USB adapters, the serial number
// and vendor/product id that stay the same when the device comes back under another name.
struct PortIdentity {
    std::string name;
    std::string serial_number;
    std::optional<std::uint16_t> vendor_id;
    std::optional<std::uint16_t> product_id;

    // Whether the system reports serial number and both ids, so the device is known by them.
    bool identifiable() const { return !serial_number.empty() && vendor_id && product_id; }
    // Whether `candidate` is the device `*this` described: by serial number and ids when both
    // report them, otherwise by the port name.
    bool same_device(const PortIdentity& candidate) const;
};
