// What the tests of the client program's end share: a mark that the adapter hands on, in the
// environment, to everything it starts and they to theirs, so that whatever still runs with the
// mark was left behind; a client program with a child of its own; an adapter driven by bare DAP
// frames, for tests that kill it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { adapter, hasEnded, SELF_PID, waitFor } from './harness.mjs';

export const MARK = 'NEXAL_E2E_MARK';

export function newMark() {
    return crypto.randomBytes(8).toString('hex');
}

// The processes (id and command line) that run with the mark; a zombie runs nothing.
export function leftovers(mark) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        let environment;
        let command;
        try {
            environment = fs.readFileSync(`/proc/${entry}/environ`);
            command = fs.readFileSync(`/proc/${entry}/cmdline`).toString().replace(/\0/g, ' ');
        } catch {
            continue;
        }
        if (!environment.includes(`${MARK}=${mark}\0`) || hasEnded(entry)) continue;
        found.push(`${entry} ${command}`);
    }
    return found;
}

export function killMarked(mark) {
    for (const line of leftovers(mark)) {
        try {
            process.kill(Number(line.split(' ')[0]), 'SIGKILL');
        } catch {
            // gone meanwhile
        }
    }
}

// A client program that starts a child of its own (a long sleep), notes both ids (as the tests
// see them: its own count in a PID namespace of its own) and counts its starts; then, as mode
// says, waits for its child ('wait'), or writes a line on its standard error and exits with a
// status ('exit N'). 'deaf' waits as 'wait' does with SIGTERM ignored, by its child too;
// 'stubborn' also starts a daemon (two forks away, in a session of its own) that ignores SIGTERM.
// 'tidy' waits, and on SIGTERM takes 0.3 s to tidy up, then notes that it has (tidied(), once it
// has) and exits; 'chatty' does the same but writes 16 KiB to its standard error and output
// every 10 ms while it tidies up, more than a pipe holds. 'leaves' waits, and also starts a
// process that leaves its group (setsid) and ends 0.5 s later. 'joins' moves itself into its
// parent's process group (the guard's) before it starts its child there, and waits.
export function familyClient(dir, mode = 'wait') {
    const folder = path.join(dir, 'client');
    fs.mkdirSync(folder, { recursive: true });
    const program = path.join(folder, 'ravlen.sh');
    const deaf = mode === 'deaf' || mode === 'stubborn';
    const shell = [
        '#!/bin/sh',
        'd="$(dirname "$0")"',
        SELF_PID,
        'echo started >> "$d/starts.txt"',
        ...(deaf ? ["trap '' TERM"] : []),
        ...(mode === 'tidy' ? ['trap \'sleep 0.3; echo tidied > "$d/tidied.txt"; exit 0\' TERM'] : []),
        ...(mode === 'leaves' ? ["setsid sh -c 'sleep 0.5' &"] : []),
        ...(mode === 'stubborn' ? ["( setsid sh -c 'exec sleep 600' & )"] : []),
        `sh -c '${SELF_PID}; echo $self > "$0/child.part" && mv "$0/child.part" "$0/child.txt"; `
            + 'exec sleep 600\' "$d" &',
        'while [ ! -e "$d/child.txt" ]; do sleep 0.01; done',
        'echo $self > "$d/pid.part" && mv "$d/pid.part" "$d/pid.txt"',
        `mode='${mode}'`,
        'case "$mode" in exit*)',
        '    echo "ravlen: cannot open display :0" >&2',
        '    echo "ravlen: giving up" >&2',
        '    exit "${mode#exit }" ;;',
        'esac',
        'wait',
        '',
    ];
    const perl = [
        '#!/usr/bin/perl',
        'my $d = $0; $d =~ s{/[^/]*$}{};',
        'sub note { my ($name, $value) = @_; open(my $f, ">", "$d/$name.part") or die;',
        '    print $f "$value\\n"; close($f); rename("$d/$name.part", "$d/$name.txt") or die; }',
        'open(my $s, ">>", "$d/starts.txt") or die; print $s "started\\n"; close($s);',
    ];
    // A shell cannot change its process group: perl can, and is part of every Debian system. Its
    // process ids as the tests see them are in /proc/self, which is theirs.
    const joining = [
        ...perl,
        'setpgrp(0, getpgrp(getppid())) or die "setpgrp: $!";',
        'my $child = fork() // die;',
        'if ($child == 0) { note("child", readlink("/proc/self")); exec("sleep", "600"); exit(127); }',
        'select(undef, undef, undef, 0.01) until -e "$d/child.txt";',
        'note("pid", readlink("/proc/self"));',
        'waitpid($child, 0);',
        '',
    ];
    const chatty = [
        ...perl,
        '$SIG{TERM} = sub {',
        '    select(STDOUT); $| = 1;',
        '    for my $i (1 .. 30) {',
        '        print STDERR "e" x 8191, "\\n"; print "o" x 8191, "\\n";',
        '        select(undef, undef, undef, 0.01);',
        '    }',
        '    note("tidied", "tidied"); exit 0;',
        '};',
        'my $child = fork() // die;',
        'if ($child == 0) { note("child", readlink("/proc/self")); exec("sleep", "600"); exit(127); }',
        'select(undef, undef, undef, 0.01) until -e "$d/child.txt";',
        'note("pid", readlink("/proc/self"));',
        'sleep 1 while 1;',
        '',
    ];
    const text = { joins: joining, chatty }[mode] ?? shell;
    fs.writeFileSync(program, text.join('\n'));
    fs.chmodSync(program, 0o755);
    const read = (name) => Number(fs.readFileSync(path.join(folder, name), 'utf8'));
    return {
        program,
        // The client's id and its child's, once it has started.
        async pids() {
            assert.ok(await waitFor(() => fs.existsSync(path.join(folder, 'pid.txt')), 10000),
                'the client program started');
            return { client: read('pid.txt'), child: read('child.txt') };
        },
        starts() {
            const file = path.join(folder, 'starts.txt');
            return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').length - 1 : 0;
        },
        tidied: () => fs.existsSync(path.join(folder, 'tidied.txt')),
    };
}

function frame(seq, command, args) {
    const body = JSON.stringify({ seq, type: 'request', command, arguments: args });
    return `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
}

// An adapter as an editor starts it, with the mark, initialised. launch(args) sends the launch
// and resolves, true, when it is answered; launched() tells whether it has been.
export async function rawAdapter(home, mark) {
    const child = spawn(adapter, ['--wait-for-attach=0'], {
        env: { ...process.env, HOME: home, [MARK]: mark }, stdio: ['pipe', 'pipe', 'ignore'],
    });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    const exited = new Promise((resolve) => {
        child.on('exit', (code, signal) => resolve(signal ?? code));
    });
    const answered = (command) => new RegExp(`"command":\\s*"${command}"`).test(out);
    child.stdin.on('error', () => {});
    child.stdin.write(frame(1, 'initialize', { adapterID: 'nexal', pathFormat: 'path' }));
    assert.ok(await waitFor(() => answered('initialize'), 20000), 'initialize answered');
    return {
        child,
        exited,
        launch(args) {
            child.stdin.write(frame(2, 'launch', args));
            return waitFor(() => answered('launch'), 20000);
        },
        launched: () => answered('launch'),
    };
}
