'use strict';
// The adapter's ZEK/log events. Every text of them also reaches the Debug Console as a standard
// output event, so the extension prints none of them; those marked as notifications are shown
// as VS Code messages as well.

const KINDS = { ERROR: 'error', WARN: 'warning', INFO: 'information', CONSOLE: 'information' };

// { kind, text } for a message from the adapter that asks to be shown, else null.
function notificationOf(message) {
    if (!message || message.type !== 'event' || message.event !== 'ZEK/log') return null;
    const body = message.body || {};
    if (body.notify !== true || typeof body.message !== 'string' || body.message === '') return null;
    return { kind: KINDS[body.level] || 'information', text: body.message };
}

module.exports = { notificationOf };
