'use strict';
// "Nexal: Import Recorded Run…" without the editor: the adapter's command line for an import, the
// password handed over in a file only its owner can read (never on the command line, which
// every user of the machine can read), the progress lines the adapter prints with --progress,
// and the run itself, which the user can cancel (the adapter then removes what it made).
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { notStartedText } = require('./adapter');

// The archives the import reads.
const ARCHIVE_EXTENSIONS = ['orxreplay', 'zip', '7z'];
// How long a cancelled import has to undo its work before it is killed. The adapter stops any
// step within two seconds; what takes longer is the removal of what it made (hundreds of
// megabytes of extracted log and database for a long recording), which a slow or busy disk can
// stretch to many seconds. A kill there would leave half of it, so the bound lies far past
// both, where only an adapter that no longer runs its code (stopped, hung in the kernel) is;
// what a killed import leaves, the next import of the archive in the folder removes.
const CANCEL_GRACE_MS = 30000;
// How long after its kill an import is waited for. A process held in the kernel (a dead network
// mount) does not end even then, and one that left a program of its own holding its output never
// closes it: past this bound the cancel is over, as a kill that may have left files behind.
const KILL_WAIT_MS = 5000;
// The last lines of the adapter's output kept for a failure's message.
const KEPT_LINES = 20;
// The lines of the adapter's output kept for the Output view.
const OUTPUT_LINES = 1000;

function importArguments(archive, passwordFile) {
    const args = ['--importORXReplay', archive, '--progress'];
    if (passwordFile) args.push('--password-file', passwordFile);
    return args;
}

// The password in a new folder of its own (mkdtemp makes it 0700), in a file made 0600 that
// nothing else had; dispose() removes both.
function writePasswordFile(password, tmp = os.tmpdir()) {
    const dir = fs.mkdtempSync(path.join(tmp, 'nexal-import-'));
    const file = path.join(dir, 'password');
    try {
        fs.writeFileSync(file, `${password}\n`, { mode: 0o600, flag: 'wx' });
    } catch (e) {
        fs.rmSync(dir, { recursive: true, force: true });
        throw e;
    }
    return { file, dispose: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// One line of the adapter's standard error under --progress: { step, done, total } for a
// progress line, else null.
function parseProgress(line) {
    const m = /^progress (extract|count|index|password)$|^progress read (\d+) (\d+)$/.exec(line);
    if (!m) return null;
    if (m[1]) return { step: m[1] };
    return { step: 'read', done: Number(m[2]), total: Number(m[3]) };
}

// The share of the whole (0 to 100) that a step has reached: the log's lines take most of an
// import, the indexes the rest.
function percentOf(progress) {
    switch (progress.step) {
    case 'read':
        return progress.total > 0 ? Math.min(90, (90 * progress.done) / progress.total) : 0;
    case 'index':
        return 90;
    default:
        return 0;
    }
}

// Calls onLine with each whole line of a stream's text.
function lines(stream, onLine) {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (d) => {
        rest += d;
        const parts = rest.split('\n');
        rest = parts.pop();
        for (const part of parts) onLine(part.replace(/\r$/, ''));
    });
    stream.on('end', () => {
        if (rest !== '') onLine(rest);
    });
}

// Runs the import. options: { cwd, env, onProgress(progress), cancellation, graceMs } where
// cancellation has isCancellationRequested and onCancellationRequested(listener), as VS Code's
// token has, graceMs is how long a cancelled import may take to undo its work before it is
// killed (CANCEL_GRACE_MS unless given) and killWaitMs how long it is waited for then
// (KILL_WAIT_MS unless given).
// Resolves with { outcome, summary, detail, output, code, signal, killed }: outcome 'imported',
// 'password' (no password opened the archive), 'cancelled' or 'failed'; summary the adapter's
// closing line (a failure's reason, in English); detail the console's and standard error's last
// lines; output all the lines it printed but the progress (the last OUTPUT_LINES); code its exit
// status, or signal the signal that ended it; killed true when a cancelled import did not end
// within its grace and may have left files behind.
function runImport(command, args, options = {}) {
    return new Promise((resolve) => {
        const output = [];
        const keep = (line) => {
            if (line.trim() === '') return;
            output.push(line);
            if (output.length > OUTPUT_LINES) output.shift();
        };
        let summary = '';
        // What the run said, and how it ended.
        const ended = (code, signal) => ({ summary, detail: output.slice(-KEPT_LINES).join('\n'), output, code, signal });
        let password = false;
        let cancelled = false;
        let child;
        try {
            child = spawn(command, args, { cwd: options.cwd, env: options.env, stdio: ['ignore', 'pipe', 'pipe'] });
        } catch (e) {
            const detail = notStartedText(command, e);
            resolve({ outcome: 'failed', summary, detail, output: [detail], code: null });
            return;
        }
        lines(child.stdout, keep);
        lines(child.stderr, (line) => {
            const progress = parseProgress(line);
            if (progress && progress.step === 'password') password = true;
            else if (progress) {
                if (options.onProgress) options.onProgress(progress);
            } else if (line.startsWith('replay import: ')) {
                summary = line.slice('replay import: '.length);
                keep(line);
            } else {
                keep(line);
            }
        });
        let killer;
        let killed = false;
        const cancel = () => {
            if (cancelled || child.exitCode !== null) return;
            cancelled = true;
            child.kill('SIGTERM');
            killer = setTimeout(() => {
                killed = true;
                child.kill('SIGKILL');
                killer = setTimeout(() => {
                    // Its output is no longer read: the pipes go with the cancel.
                    child.stdout.destroy();
                    child.stderr.destroy();
                    settle({ outcome: 'cancelled', ...ended(child.exitCode, child.signalCode), killed });
                }, options.killWaitMs ?? KILL_WAIT_MS);
            }, options.graceMs ?? CANCEL_GRACE_MS);
        };
        const token = options.cancellation;
        const subscription = token && token.onCancellationRequested ? token.onCancellationRequested(cancel) : null;
        if (token && token.isCancellationRequested) cancel();
        let settled = false;
        const settle = (result) => {
            if (settled) return;
            settled = true;
            clearTimeout(killer);
            if (subscription && subscription.dispose) subscription.dispose();
            resolve(result);
        };
        child.on('error', (e) => {
            const detail = notStartedText(command, e);
            settle({ outcome: 'failed', summary, detail, output: [...output, detail], code: null });
        });
        child.on('close', (code, signal) => {
            const result = ended(code, signal);
            // An import that had passed its last point of return when the cancel came is whole.
            if (code === 0) settle({ outcome: 'imported', ...result });
            else if (cancelled) settle({ outcome: 'cancelled', ...result, killed });
            else if (password) settle({ outcome: 'password', ...result });
            else settle({ outcome: 'failed', ...result });
        });
    });
}

// What the editor says of a successful import, from the adapter's summary.
function importedText(name, summary) {
    const imported = /^(\d+) log lines of .* imported in ([\d.]+) s into /.exec(summary);
    if (imported) return `${name} imported: ${Number(imported[1]).toLocaleString('en')} log lines in ${imported[2]} s.`;
    if (/ was imported before; /.test(summary)) return `${name} was imported before.`;
    return `${name} imported.`;
}

// Why an import failed, in one line for a notification: the adapter's summary, which names the
// reason in English (its console's texts are Portuguese, and come first); failing that its last
// line, or how it ended: a crash leaves no line, and its signal is then all there is to tell.
function failureReason(result) {
    if (result.summary) return result.summary;
    const lines = result.detail ? result.detail.split('\n') : [];
    if (lines.length > 0) return lines[lines.length - 1];
    if (result.signal) return `the adapter was ended by ${result.signal}`;
    return result.code === null || result.code === undefined
        ? 'the adapter ended without a word' : `the adapter ended with status ${result.code}`;
}

// The notification of a failed import: the reason first, once; the rest is in the Output view.
function failureText(name, result) {
    return `${name} was not imported: ${failureReason(result).replace(/\.$/, '')}.`;
}

// The launch configuration that replays an imported archive.
function replayConfiguration(archive, folder) {
    return {
        type: 'nexal',
        request: 'launch',
        name: `Nexal: replay ${path.basename(archive)}`,
        ORXReplayFile: archive,
        workspaceFolders: [folder],
    };
}

module.exports = {
    ARCHIVE_EXTENSIONS, CANCEL_GRACE_MS, failureText, importArguments, importedText, parseProgress,
    percentOf, replayConfiguration, runImport, writePasswordFile,
};
