#include "ovk/profiles.h"

#include <string_view>

#include "ovk/detail/hex.h"

namespace ovk {
namespace detail {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return 0;
}
} // namespace

std::vector<std::uint8_t> bytes_from_hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (text.size() < 2) {
    return bytes;
  }
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>((hex_value(text[i]) << 4) | hex_value(text[i + 1])));
  }
  return bytes;
}

} // namespace detail

namespace profiles {
namespace {

// 111 bytes.
constexpr std::string_view generic_descriptor =
    "05010905a1018501050919012910150025017501951081020501150026ff0075089506093009310933093409"
    "3209358102a102050f0997150025017504950191021500250091030970150025647508950491020950660110"
    "550e26ff009501910209a7910265005500097c9102c0c0";

// 113 bytes.
constexpr std::string_view xbox_360_descriptor =
    "05010905a10185010509090109020904090509070908090b090c090e090f090d150025017501950b81027501"
    "9501810305010939150025073500463b01651475049501814265000501150026ff0075089506093009310932"
    "09330934093581020600ff0901150026ff00750895049102c0";

// 262 bytes.
constexpr std::string_view xbox_one_descriptor =
    "05010905a101a10009300931150027ffff0000950275108102c0a10009330934150027ffff00009502751081"
    "02c005010932150026ff039501750a81021500250075069501810305010935150026ff039501750a81021500"
    "250075069501810305091901290a950a750181021500250075069501810305010939150125083500463b0166"
    "140075049501814275049501150025003500450065008103a102050f09971500250175049501910215002500"
    "91030970150025647508950491020950660110550e26ff009501910209a7910265005500097c9102c0050109"
    "80a10009851500250195017501810215002500750795018103c005060920150026ff00750895018102c0";

// 203 bytes.
constexpr std::string_view switch_pro_descriptor =
    "050115000904a1018530050105091901290a150025017501950a5500650081020509190b290e150025017501"
    "950481027501950281030b01000100a1000b300001000b310001000b320001000b35000100150027ffff0000"
    "751095048102c00b39000100150025073500463b0165147504950181020509190f2912150025017501950481"
    "027508953481030600ff852109017508953f8103858109027508953f8103850109037508953f918385100904"
    "7508953f9183858009057508953f9183858209067508953f9183c0";

// 142 bytes.
constexpr std::string_view dualshock4_bluetooth_descriptor =
    "05010905a10185110600ff0920150026ff007508950281020501093009310932093575089504810209391500"
    "25073500463b016514750495018142650005091901290e150025017501950e81020600ff0921750695018102"
    "0501093309347508950281020600ff09229542810285110923954d9102850509249528b10285120925950fb1"
    "0285a309269530b102c0";

// 467 bytes.
constexpr std::string_view dualshock4_usb_descriptor =
    "05010905a10185010930093109320935150026ff007508950481020939150025073500463b01651475049501"
    "8142650005091901290e150025017501950e81020600ff0920750695011500257f8102050109330934150026"
    "ff007508950281020600ff09219536810285050922951f9102850409239524b102850209249524b102850809"
    "259503b102851009269504b102851109279502b10285120602ff0921950fb102851309229516b10285140605"
    "ff09209510b10285150921952cb1020680ff858009209506b102858109219506b102858209229505b1028583"
    "09239501b102858409249504b102858509259506b102858609269506b102858709279523b102858809289522"
    "b102858909299502b102859009309505b102859109319503b102859209329503b10285930933950cb10285a0"
    "09409506b10285a109419501b10285a209429501b10285a309439530b10285a40944950db10285a509459515"
    "b10285a609469515b10285f00947953fb10285f10948953fb10285f20949950fb10285a7094a9501b10285a8"
    "094b9501b10285a9094c9508b10285aa094e9501b10285ab094f9539b10285ac09509539b10285ad0951950b"
    "b10285ae09529501b10285af09539502b10285b00954953fb102c0";

// 273 bytes.
constexpr std::string_view dualsense_usb_descriptor =
    "05010905a1018501093009310932093509330934150026ff007508950681020600ff09209501810205010939"
    "150025073500463b016514750495018142650005091901290f150025017501950f81020600ff0921950d8102"
    "0600ff0922150026ff0075089534810285020923952f9102850509339528b10285080934952fb10285090924"
    "9513b102850a0925951ab10285200926953fb102852109279504b10285220940953fb10285800928953fb102"
    "85810929953fb1028582092a9509b1028583092b953fb1028584092c953fb1028585092d9502b10285a0092e"
    "9501b10285e0092f953fb10285f00930953fb10285f10931953fb10285f20932950fb10285f40935953fb102"
    "85f509369503b102c0";

// 279 bytes.
constexpr std::string_view dualsense_bluetooth_descriptor =
    "05010905a10185010930093109320935150026ff007508950481020939150025073500463b01651475049501"
    "8142650005091901290e150025017501950e8102750695018101050109330934150026ff0075089502810206"
    "00ff150026ff007508954d853109319102093b810285320932958d91028533093395cd910285340934960d01"
    "910285350935964d01910285360936968d0191028537093796cd01910285380938960d029102853909399622"
    "0291020680ff850509339528b10285080934952fb102850909249513b10285200926953fb10285220940953f"
    "b10285800928953fb10285810929953fb1028582092a9509b1028583092b953fb10285f10931953fb10285f2"
    "0932950fb10285f00930953fb102c0";
// The Series controller has buttons 1 to 12 where the One has 1 to 10: the Usage Maximum and
// Report Count of the buttons and the Report Size of the padding after them differ.
constexpr std::size_t series_usage_maximum_index = 101;
constexpr std::size_t series_report_count_index = 103;
constexpr std::size_t series_padding_size_index = 113;

DeviceProfile make_gamepad(GamepadProfileKind family, BusType bus, std::uint16_t vendor,
                           std::uint16_t product, std::uint16_t version, std::uint8_t input_id,
                           std::uint64_t input_size, std::uint64_t output_size, std::string name,
                           std::string manufacturer, std::string_view descriptor) {
  DeviceProfile p;
  p.kind = DeviceKind::gamepad;
  p.gamepad_kind = family;
  p.bus = bus;
  p.vendor_id = vendor;
  p.product_id = product;
  p.version = version;
  p.input_report_id = input_id;
  p.input_report_size = input_size;
  p.output_report_size = output_size;
  p.name = std::move(name);
  p.manufacturer = std::move(manufacturer);
  p.report_descriptor = detail::bytes_from_hex(descriptor);
  return p;
}

DeviceProfile make_identity(DeviceKind kind, std::uint16_t product, std::string name) {
  DeviceProfile p;
  p.kind = kind;
  p.gamepad_kind = GamepadProfileKind::generic;
  p.bus = BusType::usb;
  p.vendor_id = 0x1209;
  p.product_id = product;
  p.version = 0x0001;
  p.input_report_id = 1;
  p.name = std::move(name);
  p.manufacturer = "Quorvantis";
  return p;
}

DeviceProfile make_xbox_gip(GamepadProfileKind family, std::uint16_t product, std::uint16_t version,
                            std::string name) {
  DeviceProfile p = make_gamepad(family, BusType::usb, 0x045E, product, version, 0, 17, 8,
                                 std::move(name), "Microsoft", xbox_one_descriptor);
  p.rumble = true;
  p.trigger_rumble = true;
  p.battery = true;
  return p;
}

DeviceProfile make_dualshock4(BusType bus) {
  const bool bt = bus == BusType::bluetooth;
  DeviceProfile p = make_gamepad(GamepadProfileKind::dualshock4, bus, 0x054C, 0x05C4, 0x0100,
                                 bt ? 0x11 : 0x01, bt ? 78 : 64, bt ? 78 : 32,
                                 "(libmorrowdeck) PS4 Controller", "Sony Computer Entertainment",
                                 bt ? dualshock4_bluetooth_descriptor : dualshock4_usb_descriptor);
  p.rumble = true;
  p.motion = true;
  p.touchpad = true;
  p.lights = true;
  p.battery = true;
  return p;
}

DeviceProfile make_dualsense(BusType bus) {
  const bool bt = bus == BusType::bluetooth;
  DeviceProfile p = make_gamepad(GamepadProfileKind::dualsense, bus, 0x054C, 0x0CE6, 0x8111,
                                 bt ? 0x31 : 0x01, bt ? 78 : 64, bt ? 78 : 48,
                                 "(libmorrowdeck) PS5 Controller", "Sony Interactive Entertainment",
                                 bt ? dualsense_bluetooth_descriptor : dualsense_usb_descriptor);
  p.rumble = true;
  p.motion = true;
  p.touchpad = true;
  p.lights = true;
  p.battery = true;
  p.adaptive_triggers = true;
  return p;
}

} // namespace

DeviceProfile generic_gamepad() {
  DeviceProfile p =
      make_gamepad(GamepadProfileKind::generic, BusType::usb, 0x1209, 0x0001, 0x0001, 1, 9, 9,
                   "(libmorrowdeck) Generic Controller", "Quorvantis", generic_descriptor);
  p.rumble = true;
  return p;
}

DeviceProfile xbox_360() {
  DeviceProfile p =
      make_gamepad(GamepadProfileKind::xbox_360, BusType::usb, 0x045E, 0x028E, 0x0114, 1, 9, 5,
                   "(libmorrowdeck) X-Box 360 Controller", "Microsoft", xbox_360_descriptor);
  p.rumble = true;
  return p;
}

DeviceProfile xbox_one() {
  return make_xbox_gip(GamepadProfileKind::xbox_one, 0x02EA, 0x0408,
                       "(libmorrowdeck) X-Box One Controller");
}

DeviceProfile xbox_series() {
  DeviceProfile p = make_xbox_gip(GamepadProfileKind::xbox_series, 0x0B12, 0x0500,
                                  "(libmorrowdeck) X-Box Series Controller");
  p.report_descriptor[series_usage_maximum_index] = 0x0C;
  p.report_descriptor[series_report_count_index] = 0x0C;
  p.report_descriptor[series_padding_size_index] = 0x04;
  return p;
}

DeviceProfile dualshock4() {
  return make_dualshock4(BusType::bluetooth);
}
DeviceProfile dualshock4_bluetooth() {
  return make_dualshock4(BusType::bluetooth);
}
DeviceProfile dualshock4_usb() {
  return make_dualshock4(BusType::usb);
}
DeviceProfile dualsense() {
  return make_dualsense(BusType::bluetooth);
}
DeviceProfile dualsense_bluetooth() {
  return make_dualsense(BusType::bluetooth);
}
DeviceProfile dualsense_usb() {
  return make_dualsense(BusType::usb);
}

DeviceProfile switch_pro() {
  DeviceProfile p = make_gamepad(GamepadProfileKind::switch_pro, BusType::usb, 0x057E, 0x2009,
                                 0x0210, 0x30, 64, 64, "(libmorrowdeck) Nintendo Pro Controller",
                                 "Nintendo Co., Ltd.", switch_pro_descriptor);
  p.rumble = true;
  p.motion = true;
  p.lights = true;
  p.battery = true;
  p.player_lights = true;
  return p;
}

DeviceProfile keyboard() {
  return make_identity(DeviceKind::keyboard, 0x0002, "rudidirudidar Keyboard");
}
DeviceProfile mouse() {
  return make_identity(DeviceKind::mouse, 0x0003, "rudidirudidar Mouse");
}
DeviceProfile touchscreen() {
  return make_identity(DeviceKind::touchscreen, 0x0004, "rudidirudidar Touchscreen");
}
DeviceProfile trackpad() {
  return make_identity(DeviceKind::trackpad, 0x0005, "rudidirudidar Trackpad");
}
DeviceProfile pen_tablet() {
  return make_identity(DeviceKind::pen_tablet, 0x0006, "rudidirudidar Pen Tablet");
}

std::optional<DeviceProfile> gamepad_profile(GamepadProfileKind kind) {
  switch (kind) {
  case GamepadProfileKind::generic:
    return generic_gamepad();
  case GamepadProfileKind::xbox_360:
    return xbox_360();
  case GamepadProfileKind::xbox_one:
    return xbox_one();
  case GamepadProfileKind::xbox_series:
    return xbox_series();
  case GamepadProfileKind::dualsense:
    return dualsense_bluetooth();
  case GamepadProfileKind::switch_pro:
    return switch_pro();
  case GamepadProfileKind::dualshock4:
    return dualshock4_bluetooth();
  }
  return std::nullopt;
}

std::vector<DeviceProfile> built_in_gamepad_profiles() {
  return {generic_gamepad(),     xbox_360(),  xbox_one(), xbox_series(), dualshock4_bluetooth(),
          dualsense_bluetooth(), switch_pro()};
}

} // namespace profiles
} // namespace ovk
