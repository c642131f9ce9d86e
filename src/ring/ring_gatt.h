// The ring's GATT profile: the characteristics the host looks for in
// whatever services the ring offers, and the rule for its advertised name.
#pragma once

namespace zelto::RingGatt {

// Control frames from host to ring, written with response.
inline constexpr const char* rx = "B75497DC-806E-42B1-9E60-5871CA2E504B";
// Control frames from ring to host, by notification.
inline constexpr const char* tx = "B75497DD-806E-42B1-9E60-5871CA2E504B";
// Audio packets, by notification.
inline constexpr const char* audio = "01A6BAB0-D1F8-47EC-AC42-864FDD7BDCC9";
// Authentication messages, notification and write.
inline constexpr const char* auth = "B75497DE-806E-42B1-9E60-5871CA2E504B";
// The standard Battery Level and Firmware Revision String characteristics.
inline constexpr const char* battery = "2A19";
inline constexpr const char* firmware = "2A26";

} // namespace zelto::RingGatt
