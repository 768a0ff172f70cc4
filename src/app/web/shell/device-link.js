// Device linking in the page, both sides under one import: the existing device's "Add a device"
// (linkdevice.js), the new device's review and wait (linkreceiver.js), and the links' own rules.

export { parseDeviceLink, deviceLink, isDeviceLink, wordChoices } from './dialogs.js';
export { openLinkSheet } from './linkdevice.js';
export { receiveDeviceLink, openReceiveDeviceLink, confirmDeviceLink, waitForApproval } from './linkreceiver.js';
