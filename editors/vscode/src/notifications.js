'use strict';
// The adapter's ZEK/log events. Every text of them also reaches the Debug Console as a standard
// output event, so the extension prints none of them there. Those marked as notifications are
// shown as the setting nexal.notifications asks: as VS Code messages at their level, or for a
// few seconds in the status bar, where they take no click to go away.

const SETTING = 'notifications';
const POLICIES = ['all', 'warnings', 'none'];
const DEFAULT_POLICY = 'warnings';
// How long a text stays in the status bar.
const STATUS_MS = 5000;

const KINDS = { ERROR: 'error', WARN: 'warning', INFO: 'information', CONSOLE: 'information' };

// Where a text of the kind goes under the policy: 'message' (a notification) or 'status'.
function placeOf(kind, policy) {
    const chosen = POLICIES.includes(policy) ? policy : DEFAULT_POLICY;
    if (chosen === 'all') return 'message';
    if (chosen === 'none') return 'status';
    return kind === 'information' ? 'status' : 'message';
}

// { kind, text, place } for a message from the adapter that asks to be shown, else null.
function notificationOf(message, policy = DEFAULT_POLICY) {
    if (!message || message.type !== 'event' || message.event !== 'ZEK/log') return null;
    const body = message.body || {};
    if (body.notify !== true || typeof body.message !== 'string' || body.message === '') return null;
    const kind = KINDS[body.level] || 'information';
    return { kind, text: body.message, place: placeOf(kind, policy) };
}

module.exports = { DEFAULT_POLICY, POLICIES, SETTING, STATUS_MS, notificationOf };
