#pragma once
// The test back end: every kind can be made and every operation succeeds without effect, so
// the runtime, the handles and the gamepad adapter run without any platform service.

#include "ovk/detail/backend.h"

namespace ovk::detail::fake {

template <class Interface> class FakeDevice : public Interface {
public:
  OperationStatus close() override { return OperationStatus::success(); }
};

class FakeGamepad final : public FakeDevice<BackendGamepad> {
public:
  OperationStatus submit(const GamepadState&, std::span<const std::uint8_t>) override {
    return OperationStatus::success();
  }
  // Stored and never invoked: a fake gamepad makes no output of its own.
  void set_output_callback(GamepadOutputCallback callback) override {
    callback_ = std::move(callback);
  }

  // What a platform back end would call from its own thread.
  const GamepadOutputCallback& output_callback() const { return callback_; }

private:
  GamepadOutputCallback callback_;
};

class FakeKeyboard final : public FakeDevice<BackendKeyboard> {
public:
  OperationStatus submit(const KeyboardEvent&) override { return OperationStatus::success(); }
  OperationStatus type_text(const KeyboardTextEvent&) override {
    return OperationStatus::success();
  }
};

class FakeMouse final : public FakeDevice<BackendMouse> {
public:
  OperationStatus submit(const MouseEvent&) override { return OperationStatus::success(); }
};

class FakeTouchscreen final : public FakeDevice<BackendTouchscreen> {
public:
  OperationStatus place_contact(const TouchContact&) override { return OperationStatus::success(); }
  OperationStatus release_contact(std::int32_t, PointerTransition) override {
    return OperationStatus::success();
  }
};

class FakeTrackpad final : public FakeDevice<BackendTrackpad> {
public:
  OperationStatus place_contact(const TouchContact&) override { return OperationStatus::success(); }
  OperationStatus release_contact(std::int32_t, PointerTransition) override {
    return OperationStatus::success();
  }
  OperationStatus button(bool) override { return OperationStatus::success(); }
};

class FakePenTablet final : public FakeDevice<BackendPenTablet> {
public:
  OperationStatus place_tool(const PenToolState&) override { return OperationStatus::success(); }
  OperationStatus button(PenButton, bool) override { return OperationStatus::success(); }
};

class FakeBackend final : public Backend {
public:
  FakeBackend();
  const BackendCapabilities& capabilities() const override { return capabilities_; }
  BackendGamepadCreationResult create_gamepad(std::uint64_t, const CreateGamepadOptions&) override;
  BackendKeyboardCreationResult create_keyboard(std::uint64_t,
                                                const CreateKeyboardOptions&) override;
  BackendMouseCreationResult create_mouse(std::uint64_t, const CreateMouseOptions&) override;
  BackendTouchscreenCreationResult create_touchscreen(std::uint64_t,
                                                      const CreateTouchscreenOptions&) override;
  BackendTrackpadCreationResult create_trackpad(std::uint64_t,
                                                const CreateTrackpadOptions&) override;
  BackendPenTabletCreationResult create_pen_tablet(std::uint64_t,
                                                   const CreatePenTabletOptions&) override;

private:
  BackendCapabilities capabilities_;
};

} // namespace ovk::detail::fake
