#!/usr/bin/env python3
"""Plays a scripted DAP session against an adapter and prints the conversation.

Usage: dap_session.py SESSION.json PROGRAM [ARGS...]

SESSION.json is a list of requests ({"command": ..., "arguments": {...}}). Each is framed and sent
on the program's standard input; everything the program writes back is read, frame by frame, until
the response to that request has come, and then, when the request names one in "waitFor", until
that event has come too. Both directions are printed as they happen.

Texts of the form ${NAME} in the session are replaced by the environment variable NAME.
"""
import json
import os
import queue
import string
import subprocess
import sys
import threading


def read_frames(stream, out):
    while True:
        header = b""
        while not header.endswith(b"\r\n\r\n"):
            byte = stream.read(1)
            if not byte:
                out.put(None)
                return
            header += byte
        length = int(header.split(b"Content-Length:")[1].split(b"\r\n")[0])
        out.put(json.loads(stream.read(length).decode("utf-8")))


def show(arrow, message):
    shown = message
    # The connection token is a credential: never on the screen.
    if isinstance(message.get("arguments"), dict) and "token" in message["arguments"]:
        shown = {**message, "arguments": {**message["arguments"], "token": "<token>"}}
    print(f"{arrow} {json.dumps(shown, ensure_ascii=False)}", flush=True)


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    session = json.loads(string.Template(text).substitute(
        {k: json.dumps(v)[1:-1] for k, v in os.environ.items()}))
    child = subprocess.Popen(sys.argv[2:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    frames = queue.Queue()
    threading.Thread(target=read_frames, args=(child.stdout, frames), daemon=True).start()
    for seq, request in enumerate(session, start=1):
        request = dict(request)
        wait_for = request.pop("waitFor", None)
        message = {"seq": seq, "type": "request", **request}
        body = json.dumps(message, ensure_ascii=False).encode("utf-8")
        child.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        child.stdin.flush()
        show("-->", message)
        answered = False
        while True:
            try:
                reply = frames.get(timeout=10)
            except queue.Empty:
                sys.exit(f"no response to {request['command']} within 10 s")
            if reply is None:
                sys.exit("the adapter closed its output")
            show("<--", reply)
            if reply.get("type") == "response" and reply.get("request_seq") == seq:
                answered = True
            if reply.get("type") == "event" and reply.get("event") == wait_for:
                wait_for = None
            if answered and wait_for is None:
                break
    child.stdin.close()
    code = child.wait(timeout=10)
    print(f"adapter exited with status {code}")


if __name__ == "__main__":
    main()
