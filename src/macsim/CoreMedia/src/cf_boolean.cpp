#include <CoreFoundation/macsim_object.h>
#include <CoreMedia/CFBoolean.h>

namespace macsim::cf {
namespace {
CFTypeID boolean_type() {
  static const CFTypeID id = registerTypeId();
  return id;
}
} // namespace

class boolean_t : public object_t {
public:
  explicit boolean_t(bool value) : object_t{boolean_type()}, value{value} { immortal = true; }
  const bool value;
};

} // namespace macsim::cf

namespace {
const macsim::cf::boolean_t true_object{true};
const macsim::cf::boolean_t false_object{false};
} // namespace

const CFBooleanRef kCFBooleanTrue = &true_object;
const CFBooleanRef kCFBooleanFalse = &false_object;

CFTypeID CFBooleanGetTypeID() {
  return kCFBooleanTrue->typeId();
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  return boolean != nullptr && boolean->value;
}
