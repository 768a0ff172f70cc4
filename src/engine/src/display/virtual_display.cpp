// The virtual display manager: at most one display made by an outside driver, its state
// file, its keepalive thread and its status. Drivers are called without the lock where
// they may be slow (add, discovery), so that status and capture lookups never wait on them.
#include "display/virtual_display.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/logging.h"
#include "platform/common.h"
#include "display/virtual_display_state.h"

namespace virtual_display {
namespace {

using namespace std::chrono_literals;

// Every guest of a headless host shares one monitor identity.
std::string identity_for(const session_request_t& request) {
  if (!request.owner) {
    return "headless-guest";
  }
  return request.client_id.empty() ? request.client_name : request.client_id;
}

void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return std::string{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

} // namespace

driver_list_t discover_drivers() {
  // No virtual display driver exists for this platform.
  return {};
}

std::optional<std::size_t> pick_driver(const driver_list_t& drivers, driver_e driver) {
  if (drivers.empty()) {
    return std::nullopt;
  }
  if (driver == driver_e::automatic) {
    return 0;
  }
  const auto wanted = to_string(driver);
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i] && drivers[i]->id() == wanted) {
      return i;
    }
  }
  return std::nullopt;
}

manager_t::manager_t(driver_factory_t driver_factory)
    : driver_factory_{std::move(driver_factory)} {}

manager_t::~manager_t() {
  release();
  // Any keepalive thread left is stopped and joined by the jthread itself.
}

void manager_t::set_driver_factory(driver_factory_t driver_factory) {
  std::lock_guard lock{mutex_};
  driver_factory_ = std::move(driver_factory);
}

void manager_t::set_state_file(std::filesystem::path path) {
  std::lock_guard lock{mutex_};
  state_file_ = std::move(path);
}

driver_list_t manager_t::find_drivers() const {
  driver_factory_t factory;
  {
    std::lock_guard lock{mutex_};
    factory = driver_factory_;
  }
  return factory ? factory() : driver_list_t{};
}

bool manager_t::reusable(const decision_t& decision, const session_request_t& request) const {
  std::lock_guard lock{mutex_};
  if (!active_ || !driver_ || !decision.create || active_->from_last_run) {
    return false;
  }
  const bool expected_hdr = driver_->supports_hdr() ? decision.mode.hdr : false;
  const auto& held = active_->shape.mode;
  return identity_for(request) == active_->identity && decision.mode.width == held.width &&
         decision.mode.height == held.height && decision.mode.refresh_mhz == held.refresh_mhz &&
         held.hdr == expected_hdr && active_->prep == decision.prep;
}

result_t<active_t> manager_t::acquire(driver_e driver_option, const decision_t& decision,
                                      const session_request_t& request) {
  bool held = false;
  {
    std::lock_guard lock{mutex_};
    held = active_.has_value();
  }
  if (held) {
    release();
  }

  const auto fail = [this](std::string error) {
    std::lock_guard lock{mutex_};
    last_error_ = error;
    return result_t<active_t>::fail(std::move(error));
  };

  auto drivers = find_drivers();
  if (drivers.empty()) {
    return fail("no virtual display driver is installed");
  }
  const auto index = pick_driver(drivers, driver_option);
  if (!index) {
    return fail("the chosen virtual display driver (" + std::string{to_string(driver_option)} +
                ") is not installed");
  }
  std::shared_ptr<driver_t> driver{std::move(drivers[*index])};
  drivers.clear();

  active_t next;
  next.driver = std::string{driver->id()};
  next.driver_label = std::string{driver->label()};
  next.identity = identity_for(request);
  next.client_name = request.client_name;
  next.owner = request.owner;
  next.prep = decision.prep;
  next.shape.guid = monitor_guid(next.identity);
  next.shape.mode = decision.mode;
  next.shape.name = "Tallowfen";
  next.shape.serial = monitor_serial(next.shape.guid);

  if (next.shape.mode.hdr && !driver->supports_hdr()) {
    TF_LOG(info) << "Virtual display: " << next.driver_label
                 << " cannot do HDR on this PC; using SDR";
    next.shape.mode.hdr = false;
  }

  auto added = driver->add(next.shape);
  if (!added) {
    return fail(next.driver_label + " could not add a display: " + added.error());
  }
  next.display_name = std::move(added.value());

  std::lock_guard lock{mutex_};
  driver_ = std::move(driver);
  active_ = next;
  last_error_.clear();
  write_state_locked();
  update_keepalive_locked();

  std::ostringstream refresh;
  refresh << static_cast<double>(next.shape.mode.refresh_mhz) / 1000.0;
  TF_LOG(info) << "Virtual display: added " << next.shape.mode.width << 'x' << next.shape.mode.height
               << '@' << refresh.str() << (next.shape.mode.hdr ? " HDR" : " SDR") << " with "
               << next.driver_label << " for "
               << (next.owner ? next.client_name : std::string{"a guest on a headless PC"}) << " ("
               << guid_string(next.shape.guid) << ')';
  return result_t<active_t>::ok(std::move(next));
}

void manager_t::release() {
  std::jthread keepalive;
  {
    std::lock_guard lock{mutex_};
    keepalive = std::move(keepalive_);
  }
  // The thread takes the lock on every tick: stop it without holding the lock.
  if (keepalive.joinable()) {
    keepalive.request_stop();
    keepalive.join();
  }

  std::lock_guard lock{mutex_};
  if (!active_) {
    return;
  }
  const auto guid = guid_string(active_->shape.guid);
  if (driver_ && driver_->remove(active_->shape.guid)) {
    TF_LOG(info) << "Virtual display: removed " << guid;
  } else {
    TF_LOG(warning) << "Virtual display: " << active_->driver_label << " did not confirm removing "
                    << guid;
  }
  active_.reset();
  driver_.reset();
  write_state_locked();
}

std::optional<active_t> manager_t::active() const {
  std::lock_guard lock{mutex_};
  return active_;
}

void manager_t::set_device(const std::string& device_id, const std::string& display_name) {
  std::lock_guard lock{mutex_};
  if (!active_) {
    return;
  }
  active_->device_id = device_id;
  if (!display_name.empty()) {
    active_->display_name = display_name;
  }
  write_state_locked();
}

void manager_t::set_last_error(std::string text) {
  std::lock_guard lock{mutex_};
  last_error_ = std::move(text);
}

bool manager_t::recover() {
  std::filesystem::path path;
  {
    std::lock_guard lock{mutex_};
    if (active_) {
      return true;
    }
    path = state_file_;
  }
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    return false;
  }
  const auto file_name = path.filename().string();

  auto read = state::from_text(read_whole_file(path));
  if (read.problem == state::read_t::problem_e::unreadable) {
    TF_LOG(warning) << "Virtual display: ignoring an unreadable " << file_name << ": "
                    << read.reason;
    remove_file(path);
    return false;
  }
  if (read.problem == state::read_t::problem_e::incomplete) {
    TF_LOG(warning) << "Virtual display: ignoring an incomplete " << file_name << ": "
                    << read.reason;
    remove_file(path);
    return false;
  }
  auto& stored = read.active;

  auto drivers = find_drivers();
  std::shared_ptr<driver_t> driver;
  for (auto& candidate : drivers) {
    if (candidate && candidate->id() == stored.driver) {
      driver = std::move(candidate);
      break;
    }
  }
  drivers.clear();
  if (!driver) {
    TF_LOG(warning) << "Virtual display: the display left by the last run used " << stored.driver
                    << ", which is no longer installed";
    remove_file(path);
    return false;
  }
  if (!read.backend_error.empty()) {
    TF_LOG(warning) << "Virtual display: ignoring an incomplete " << file_name << ": "
                    << read.backend_error;
    remove_file(path);
    return false;
  }

  driver->set_backend(read.backend);
  stored.driver_label = std::string{driver->label()};
  auto added = driver->add(stored.shape);
  if (!added) {
    TF_LOG(warning) << "Virtual display: could not re-create the display left by the last run: "
                    << added.error();
    remove_file(path);
    return false;
  }

  std::lock_guard lock{mutex_};
  driver_ = std::move(driver);
  active_ = std::move(stored);
  write_state_locked();
  update_keepalive_locked();
  TF_LOG(info) << "Virtual display: re-created the display left by the last run to restore the "
                  "display layout";
  return true;
}

status_t manager_t::status() const {
  status_t status;
  for (const auto& driver : find_drivers()) {
    if (driver) {
      status.drivers.push_back({std::string{driver->id()}, std::string{driver->label()}});
    }
  }
  std::lock_guard lock{mutex_};
  status.active = active_;
  status.last_error = last_error_;
  return status;
}

std::string manager_t::capture_selector(std::string_view requested) const {
  std::lock_guard lock{mutex_};
  if (active_ && !active_->device_id.empty() && !active_->from_last_run) {
    return active_->device_id;
  }
  return std::string{requested};
}

void manager_t::write_state_locked() const {
  if (state_file_.empty()) {
    return;
  }
  if (!active_) {
    remove_file(state_file_);
    return;
  }
  const auto text = state::to_text(*active_, driver_ ? driver_->backend() : std::string{});
  if (!state::write_file(state_file_, text)) {
    TF_LOG(warning) << "Virtual display: could not write " << state_file_.string();
  }
}

void manager_t::update_keepalive_locked() {
  if (!driver_ || keepalive_.joinable() || !driver_->needs_keepalive()) {
    return;
  }
  try {
    keepalive_ = std::jthread{[this](std::stop_token stop) {
      platf::set_thread_name("virtual_display::keepalive");
      std::mutex wait_mutex;
      std::condition_variable_any wake;
      while (!stop.stop_requested()) {
        {
          std::lock_guard lock{mutex_};
          if (driver_) {
            driver_->keepalive();
          }
        }
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        std::unique_lock wait_lock{wait_mutex};
        wake.wait_until(wait_lock, stop, deadline, [] { return false; });
      }
    }};
  } catch (const std::system_error& e) {
    // The display still works for a while without it; the driver decides how long.
    TF_LOG(warning) << "Virtual display: could not start the keepalive thread: " << e.what();
  }
}

manager_t& manager() {
  static manager_t instance{discover_drivers};
  return instance;
}

std::string capture_selector(std::string_view requested) {
  return manager().capture_selector(requested);
}

} // namespace virtual_display
