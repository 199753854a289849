"""Reads a message file with Python's email package and prints what it found as one JSON object:
the header names in order, the address headers, subject and ids, and the MIME tree with every
leaf's decoded content (Base64, text line breaks as LF)."""
import base64
import email
import json
import sys
from email import policy


def addresses(msg, name):
    value = msg[name]
    if value is None:
        return []
    return [[a.display_name, a.addr_spec] for a in value.addresses]


def ids(msg, name):
    value = msg[name]
    if value is None:
        return []
    return [piece.strip("<>") for piece in str(value).split()]


def node(part):
    if part.is_multipart():
        return {"type": part.get_content_type(), "parts": [node(p) for p in part.iter_parts()]}
    data = part.get_payload(decode=True)
    if part.get_content_maintype() == "text":
        data = data.replace(b"\r\n", b"\n")
    cid = part["Content-ID"]
    return {"type": part.get_content_type(), "disposition": part.get_content_disposition(),
            "filename": part.get_filename(), "cid": str(cid).strip("<>") if cid is not None else None,
            "content": base64.b64encode(data).decode()}


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=policy.default)
    print(json.dumps({"names": list(msg.keys()), "from": addresses(msg, "From"), "to": addresses(msg, "To"),
                      "cc": addresses(msg, "Cc"), "subject": str(msg["Subject"]),
                      "message-id": ids(msg, "Message-ID"), "in-reply-to": ids(msg, "In-Reply-To"),
                      "references": ids(msg, "References"), "body": node(msg)}))


if __name__ == "__main__":
    main()
