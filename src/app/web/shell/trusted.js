// Add a device, its first step: what a linked device may do (everything, without asking), and
// the lighter way for someone who only wants to watch. Continue hands over to device linking.

import { store } from './store.js';
import { button, clipboardLater, h, icon } from './dom.js';
import { group, openSheet, whenSheetClosed, closeSheet } from './controls.js';
import { hostHooks } from './computers.js';
import { hostCopyLink } from './settings.js';

const RIGHTS = [['keyboard', 'Mouse & keys'], ['gamepad', 'Games'], ['settings', 'Settings'], ['share', 'Sharing'], ['rewind', 'Rewind']];

// Device linking registers its sheet here.
export const addDeviceHooks = { openLinkSheet: null };

function onScreen(node) {
  return Boolean(node && node.getClientRects().length);
}

export function openAddDevice(opener) {
  whenSheetClosed(() => {
    const cont = button('Continue', { kind: 'primary', id: 'add-device-continue' });
    const cancel = button('Cancel', { id: 'add-device-cancel', onClick: () => closeSheet() });
    const viewLink = button('View link', { size: 's', iconName: 'link', id: 'add-device-view-link' });
    cont.addEventListener('click', () => {
      // The next sheet opens once this one has closed.
      whenSheetClosed(() => addDeviceHooks.openLinkSheet?.(store.state, opener));
    });
    viewLink.addEventListener('click', () => {
      const clipboard = clipboardLater();
      closeSheet();
      const link = document.getElementById('copy-link-button');
      setTimeout(() => hostCopyLink(onScreen(link) ? link : opener, clipboard), 0);
    });
    openSheet({
      title: 'Add a device', size: 'm', opener,
      body: [
        group(null, [
          h('div', { class: 'row add-device__head', title: 'Even while you’re away, without asking.' },
            h('span', { class: 'tile tile--accent', 'aria-hidden': 'true' }, icon('shield')),
            h('span', { class: 'row__title', text: 'Controls your computers anytime' })),
          h('ul', { class: 'row row--block add-device__rights', id: 'add-device-rights' },
            RIGHTS.map(([glyph, words]) => h('li', {}, icon(glyph, 'icon--s'), h('span', { text: words })))),
        ], { id: 'add-device-control' }),
        group(null, [h('div', { class: 'row' }, h('span', { class: 'row__text' }, h('span', { class: 'row__title', text: 'Just watching?' })),
          h('span', { class: 'row__control' }, viewLink))], { id: 'add-device-watch' }),
      ],
      foot: [cancel, cont], focus: cont,
    });
  });
}

if (typeof document !== 'undefined') {
  hostHooks.addDevice = (opener) => openAddDevice(opener ?? document.activeElement);
}
