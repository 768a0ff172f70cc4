// The display system of a real Linux desktop: XRandR outputs are the displays, their
// modes the display modes and the primary output the main display.

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

namespace macsim::display {
namespace {

// Xlib's default error handler ends the process; errors of our own requests are trapped
// instead, and everything else goes to whichever handler was there before.
std::mutex trap_mutex;
thread_local int trapped_error = 0;
thread_local bool trapping = false;
XErrorHandler previous_handler = nullptr;

int trapHandler(Display* display, XErrorEvent* event) {
  if (trapping) {
    trapped_error = event->error_code;
    return 0;
  }
  return previous_handler != nullptr ? previous_handler(display, event) : 0;
}

void installTrap() {
  std::lock_guard lock{trap_mutex};
  static bool installed = false;
  if (!installed) {
    previous_handler = XSetErrorHandler(trapHandler);
    installed = true;
  }
}

class error_trap_t {
public:
  explicit error_trap_t(Display* display) : m_display{display} {
    trapped_error = 0;
    trapping = true;
  }
  ~error_trap_t() { trapping = false; }
  // Waits for the server to process every request and reports the first error.
  int sync() {
    XSync(m_display, False);
    return trapped_error;
  }

private:
  Display* m_display;
};

using resources_ptr = std::unique_ptr<XRRScreenResources, decltype(&XRRFreeScreenResources)>;
using output_ptr = std::unique_ptr<XRROutputInfo, decltype(&XRRFreeOutputInfo)>;
using crtc_ptr = std::unique_ptr<XRRCrtcInfo, decltype(&XRRFreeCrtcInfo)>;

double refreshRate(const XRRModeInfo& mode) {
  double v_total = mode.vTotal;
  if ((mode.modeFlags & RR_DoubleScan) != 0) {
    v_total *= 2.0;
  }
  if ((mode.modeFlags & RR_Interlace) != 0) {
    v_total /= 2.0;
  }
  if (mode.hTotal == 0 || v_total == 0.0) {
    return 0.0;
  }
  return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * v_total);
}

const XRRModeInfo* findMode(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i) {
    if (resources.modes[i].id == id) {
      return &resources.modes[i];
    }
  }
  return nullptr;
}

bool validEdid(const std::vector<std::uint8_t>& edid) {
  static constexpr std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0x00};
  return edid.size() >= 128 && std::equal(header.begin(), header.end(), edid.begin());
}

// Text of an EDID display descriptor (0xFC name, 0xFF serial), trimmed.
std::optional<std::string> edidDescriptor(const std::vector<std::uint8_t>& edid, std::uint8_t tag) {
  for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
    if (edid[offset] == 0 && edid[offset + 1] == 0 && edid[offset + 3] == tag) {
      std::string text(reinterpret_cast<const char*>(&edid[offset + 5]), 13);
      text = text.substr(0, text.find('\n'));
      while (!text.empty() && text.back() == ' ') {
        text.pop_back();
      }
      return text;
    }
  }
  return std::nullopt;
}

// 32-bit FNV-1a of the name, never 0 (0 is a display that has no serial).
std::uint32_t nameSerial(const std::string& name) {
  std::uint32_t hash = 0x811c9dc5U;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193U;
  }
  return hash != 0 ? hash : 1;
}

class x_backend_t final : public backend_t {
public:
  explicit x_backend_t(Display* display)
      : m_display{display}, m_root{DefaultRootWindow(display)}, m_edid_atom{XInternAtom(
                                                                    display, "EDID", False)} {
    int event_base = 0;
    int error_base = 0;
    m_dpms = DPMSQueryExtension(display, &event_base, &error_base) && DPMSCapable(display);
  }
  ~x_backend_t() override { XCloseDisplay(m_display); }

  std::int32_t displayList(bool online, std::vector<std::uint32_t>& out) override {
    std::lock_guard lock{m_mutex};
    out.clear();
    auto state = snapshot();
    if (!state) {
      return cg_failure;
    }
    for (const auto& output : state->outputs) {
      if (online || output.active) {
        out.push_back(static_cast<std::uint32_t>(output.id));
      }
    }
    // The main display comes first, as it does on the Mac.
    const auto main = std::find(out.begin(), out.end(), static_cast<std::uint32_t>(state->main));
    if (main != out.end()) {
      std::rotate(out.begin(), main, main + 1);
    }
    return cg_success;
  }

  std::optional<display_info_t> info(std::uint32_t id) override {
    std::lock_guard lock{m_mutex};
    auto state = snapshot();
    const auto* output = state ? state->find(id) : nullptr;
    if (output == nullptr) {
      return std::nullopt;
    }
    display_info_t info;
    info.online = true;
    info.active = output->active;
    info.main = output->id == state->main;
    info.mirrors = static_cast<std::uint32_t>(output->mirrors);
    info.x = output->x;
    info.y = output->y;
    info.width = output->width;
    info.height = output->height;
    info.pixels_wide = output->width;
    info.unit = output->index;
    const auto identity = identityOf(*output);
    info.vendor = identity.vendor;
    info.model = identity.model;
    info.serial = identity.serial;
    return info;
  }

  std::optional<std::vector<display_mode_t>> modes(std::uint32_t id) override {
    std::lock_guard lock{m_mutex};
    auto state = snapshot();
    const auto* output = state ? state->find(id) : nullptr;
    if (output == nullptr) {
      return std::nullopt;
    }
    return output->modes;
  }

  std::optional<display_mode_t> currentMode(std::uint32_t id) override {
    std::lock_guard lock{m_mutex};
    auto state = snapshot();
    const auto* output = state ? state->find(id) : nullptr;
    if (output == nullptr || !output->active) {
      return std::nullopt;
    }
    return output->current;
  }

  std::int32_t setMode(std::uint32_t id, std::uint32_t mode_id) override {
    std::lock_guard lock{m_mutex};
    resources_ptr resources{XRRGetScreenResourcesCurrent(m_display, m_root),
                            XRRFreeScreenResources};
    if (!resources) {
      return cg_failure;
    }
    output_ptr output{XRRGetOutputInfo(m_display, resources.get(), id), XRRFreeOutputInfo};
    if (!output || output->crtc == None) {
      return cg_illegal_argument;
    }
    const bool listed = std::find(output->modes, output->modes + output->nmode,
                                  static_cast<RRMode>(mode_id)) != output->modes + output->nmode;
    const auto* mode = findMode(*resources, mode_id);
    if (!listed || mode == nullptr) {
      return cg_illegal_argument;
    }
    crtc_ptr crtc{XRRGetCrtcInfo(m_display, resources.get(), output->crtc), XRRFreeCrtcInfo};
    if (!crtc) {
      return cg_failure;
    }
    const bool sideways = (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    const int width = static_cast<int>(sideways ? mode->height : mode->width);
    const int height = static_cast<int>(sideways ? mode->width : mode->height);

    // The screen must hold every CRTC: grow it before the change, shrink it after.
    int needed_width = crtc->x + width;
    int needed_height = crtc->y + height;
    for (int i = 0; i < resources->ncrtc; ++i) {
      if (resources->crtcs[i] == output->crtc) {
        continue;
      }
      crtc_ptr other{XRRGetCrtcInfo(m_display, resources.get(), resources->crtcs[i]),
                     XRRFreeCrtcInfo};
      if (other && other->mode != None) {
        needed_width = std::max(needed_width, other->x + static_cast<int>(other->width));
        needed_height = std::max(needed_height, other->y + static_cast<int>(other->height));
      }
    }
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
    if (XRRGetScreenSizeRange(m_display, m_root, &min_width, &min_height, &max_width,
                              &max_height) &&
        (needed_width > max_width || needed_height > max_height)) {
      return kRangeCheck;
    }
    // Xlib's DisplayWidth keeps the size from connection time; ask the server.
    const auto [current_width, current_height] = screenSize();

    error_trap_t trap{m_display};
    if (needed_width > current_width || needed_height > current_height) {
      resizeScreen(std::max(needed_width, current_width), std::max(needed_height, current_height));
    }
    const Status status =
        XRRSetCrtcConfig(m_display, resources.get(), output->crtc, CurrentTime, crtc->x, crtc->y,
                         mode_id, crtc->rotation, crtc->outputs, crtc->noutput);
    if (status != RRSetConfigSuccess || trap.sync() != 0) {
      return cg_failure;
    }
    if (needed_width < current_width || needed_height < current_height) {
      resizeScreen(needed_width, needed_height);
    }
    return trap.sync() == 0 ? cg_success : cg_failure;
  }

  std::optional<std::vector<registry_entry_t>> registry() override {
    std::lock_guard lock{m_mutex};
    auto state = snapshot();
    if (!state) {
      return std::nullopt;
    }
    std::vector<registry_entry_t> entries;
    for (const auto& output : state->outputs) {
      registry_entry_t entry;
      entry.location = output.name;
      entry.edid = output.edid;
      // The same numbers as the display's own, so that the entry describes this output only.
      const auto identity = identityOf(output);
      if (identity.from_edid) {
        entry.vendor_id = identity.vendor;
        entry.product_id = identity.model;
        entry.serial_string = edidDescriptor(output.edid, 0xFF);
      }
      entry.serial_number = static_cast<std::int32_t>(identity.serial);
      // The monitor's own name; a screen without one goes by the server's name for its output.
      const auto name = identity.from_edid ? edidDescriptor(output.edid, 0xFC) : std::nullopt;
      entry.product_name = name && !name->empty() ? *name : output.name;
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::int32_t createAssertion(assertion_kind_e kind, std::uint32_t& id) override {
    std::lock_guard lock{m_mutex};
    if (kind == assertion_kind_e::user_activity) {
      // Activity wakes the screen the way local input would.
      XResetScreenSaver(m_display);
      if (m_dpms) {
        DPMSForceLevel(m_display, DPMSModeOn);
      }
    } else if (m_sleep_holds++ == 0) {
      XGetScreenSaver(m_display, &m_saver_timeout, &m_saver_interval, &m_saver_blanking,
                      &m_saver_exposures);
      XSetScreenSaver(m_display, 0, m_saver_interval, m_saver_blanking, m_saver_exposures);
      if (m_dpms) {
        CARD16 level = 0;
        BOOL enabled = False;
        DPMSInfo(m_display, &level, &enabled);
        m_dpms_was_enabled = enabled != False;
        DPMSDisable(m_display);
      }
    }
    XFlush(m_display);
    id = m_next_assertion++;
    m_live.emplace(id, kind);
    return io_success;
  }

  std::int32_t releaseAssertion(std::uint32_t id) override {
    std::lock_guard lock{m_mutex};
    const auto it = m_live.find(id);
    if (it == m_live.end()) {
      return io_not_found;
    }
    if (it->second == assertion_kind_e::prevent_display_sleep && --m_sleep_holds == 0) {
      XSetScreenSaver(m_display, m_saver_timeout, m_saver_interval, m_saver_blanking,
                      m_saver_exposures);
      if (m_dpms && m_dpms_was_enabled) {
        DPMSEnable(m_display);
      }
      XFlush(m_display);
    }
    m_live.erase(it);
    return io_success;
  }

private:
  static constexpr std::int32_t kRangeCheck = 1007;

  struct output_t {
    RROutput id = None;
    std::uint32_t index = 0;
    std::string name;
    bool active = false;
    RROutput mirrors = None;
    RRCrtc crtc = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    std::vector<display_mode_t> modes;
    std::optional<display_mode_t> current;
    std::vector<std::uint8_t> edid;
  };

  // The identity numbers a display shows, in CoreGraphics and in its registry entry alike.
  struct identity_t {
    bool from_edid = false;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
  };

  static identity_t identityOf(const output_t& output) {
    identity_t identity;
    if (validEdid(output.edid)) {
      const auto& edid = output.edid;
      identity.from_edid = true;
      identity.vendor = (static_cast<std::uint32_t>(edid[8]) << 8) | edid[9];
      identity.model = edid[10] | (static_cast<std::uint32_t>(edid[11]) << 8);
      identity.serial = edid[12] | (static_cast<std::uint32_t>(edid[13]) << 8) |
                        (static_cast<std::uint32_t>(edid[14]) << 16) |
                        (static_cast<std::uint32_t>(edid[15]) << 24);
    } else {
      // A screen without an EDID gets a serial of its own, from the output's name (unique on
      // the server and kept across its restarts): with all numbers 0, any registry entry
      // would pass for its own, and none would be found over another.
      identity.serial = nameSerial(output.name);
    }
    return identity;
  }

  struct state_t {
    std::vector<output_t> outputs; // connected outputs in server order
    RROutput main = None;
    const output_t* find(std::uint32_t id) const {
      for (const auto& output : outputs) {
        if (output.id == id) {
          return &output;
        }
      }
      return nullptr;
    }
  };

  static display_mode_t convert(const XRRModeInfo& mode) {
    display_mode_t converted;
    converted.id = static_cast<std::uint32_t>(mode.id);
    converted.pixel_width = converted.width = mode.width;
    converted.pixel_height = converted.height = mode.height;
    converted.refresh_rate = refreshRate(mode);
    return converted;
  }

  std::vector<std::uint8_t> readEdid(RROutput output) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint8_t> edid;
    if (XRRGetOutputProperty(m_display, output, m_edid_atom, 0, 256, False, False, AnyPropertyType,
                             &actual_type, &actual_format, &items, &bytes_after,
                             &data) == Success &&
        data != nullptr && actual_format == 8) {
      edid.assign(data, data + items);
    }
    if (data != nullptr) {
      XFree(data);
    }
    return edid;
  }

  std::optional<state_t> snapshot() {
    resources_ptr resources{XRRGetScreenResourcesCurrent(m_display, m_root),
                            XRRFreeScreenResources};
    if (!resources) {
      return std::nullopt;
    }
    state_t state;
    for (int i = 0; i < resources->noutput; ++i) {
      output_ptr info{XRRGetOutputInfo(m_display, resources.get(), resources->outputs[i]),
                      XRRFreeOutputInfo};
      if (!info || info->connection != RR_Connected) {
        continue;
      }
      output_t output;
      output.id = resources->outputs[i];
      output.index = static_cast<std::uint32_t>(i);
      output.name.assign(info->name, static_cast<std::size_t>(info->nameLen));
      output.crtc = info->crtc;
      // XRandR lists an output's preferred modes first: they are its native ones. An output
      // that prefers none (a virtual screen) has its first mode as the native one.
      const int preferred = std::max(info->npreferred, 1);
      for (int m = 0; m < info->nmode; ++m) {
        if (const auto* mode = findMode(*resources, info->modes[m])) {
          output.modes.push_back(convert(*mode));
          output.modes.back().native = m < preferred;
        }
      }
      if (info->crtc != None) {
        crtc_ptr crtc{XRRGetCrtcInfo(m_display, resources.get(), info->crtc), XRRFreeCrtcInfo};
        if (crtc && crtc->mode != None) {
          output.active = true;
          output.x = crtc->x;
          output.y = crtc->y;
          output.width = crtc->width;
          output.height = crtc->height;
          if (const auto* mode = findMode(*resources, crtc->mode)) {
            output.current = convert(*mode);
            for (const auto& listed : output.modes) {
              if (listed.id == output.current->id) {
                output.current->native = listed.native;
              }
            }
          }
        }
      }
      output.edid = readEdid(output.id);
      state.outputs.push_back(std::move(output));
    }
    // Outputs that show the same part of the screen mirror the first of them.
    for (auto& output : state.outputs) {
      if (!output.active) {
        continue;
      }
      for (const auto& earlier : state.outputs) {
        if (&earlier == &output) {
          break;
        }
        const bool same_area = earlier.x == output.x && earlier.y == output.y &&
                               earlier.width == output.width && earlier.height == output.height;
        if (earlier.active && (earlier.crtc == output.crtc || same_area)) {
          output.mirrors = earlier.mirrors != None ? earlier.mirrors : earlier.id;
          break;
        }
      }
    }
    const RROutput primary = XRRGetOutputPrimary(m_display, m_root);
    for (const auto& output : state.outputs) {
      if (output.active && (output.id == primary || state.main == None)) {
        state.main = output.id;
        if (output.id == primary) {
          break;
        }
      }
    }
    return state;
  }

  std::pair<int, int> screenSize() {
    Window root = None;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(m_display, m_root, &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
  }

  void resizeScreen(int width, int height) {
    const int screen = DefaultScreen(m_display);
    const int pixels = DisplayWidth(m_display, screen);
    const int millimetres = DisplayWidthMM(m_display, screen);
    // Keep the screen's density; 96 dpi when the server reports no physical size.
    const double mm_per_pixel =
        (pixels > 0 && millimetres > 0) ? static_cast<double>(millimetres) / pixels : 25.4 / 96.0;
    XRRSetScreenSize(m_display, m_root, width, height, static_cast<int>(width * mm_per_pixel + 0.5),
                     static_cast<int>(height * mm_per_pixel + 0.5));
  }

  std::mutex m_mutex;
  Display* m_display;
  Window m_root;
  Atom m_edid_atom;
  bool m_dpms = false;
  bool m_dpms_was_enabled = false;
  int m_sleep_holds = 0;
  int m_saver_timeout = 0;
  int m_saver_interval = 0;
  int m_saver_blanking = 0;
  int m_saver_exposures = 0;
  std::map<std::uint32_t, assertion_kind_e> m_live;
  std::uint32_t m_next_assertion = 1;
};

} // namespace

std::shared_ptr<backend_t> makeXBackend(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) {
    return nullptr;
  }
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) ||
      !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
    XCloseDisplay(display);
    return nullptr;
  }
  installTrap();
  return std::make_shared<x_backend_t>(display);
}

} // namespace macsim::display
