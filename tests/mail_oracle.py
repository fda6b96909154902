#!/usr/bin/env python3
"""Decodes a message file with Python's own e-mail package and prints JSON.

An independent reading of the same bytes for the message preview's tests:
{"from", "to", "subject", "body", "html_words"}. "body" is the first plain-text
body part as email.policy.default finds it ("" when there is none);
"html_words" are the words a reader sees in the HTML body, in order, for a
message without a plain-text part (script, style and title dropped).
"""
import email
import email.policy
import json
import sys
from html.parser import HTMLParser


class _TextWords(HTMLParser):
    HIDDEN = {"script", "style", "title", "template"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.words = []
        self._hidden = 0

    def handle_starttag(self, tag, attrs):
        if tag in self.HIDDEN:
            self._hidden += 1

    def handle_endtag(self, tag):
        if tag in self.HIDDEN and self._hidden:
            self._hidden -= 1

    def handle_data(self, data):
        if not self._hidden:
            self.words.extend(data.split())


def header(msg, name):
    value = msg[name]
    return "" if value is None else str(value)


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    plain = msg.get_body(preferencelist=("plain",))
    words = []
    if plain is None:
        html = msg.get_body(preferencelist=("html",))
        if html is not None:
            parser = _TextWords()
            parser.feed(html.get_content())
            parser.close()
            words = parser.words
    json.dump(
        {
            "from": header(msg, "From"),
            "to": header(msg, "To"),
            "subject": header(msg, "Subject"),
            "body": plain.get_content() if plain is not None else "",
            "html_words": words,
        },
        sys.stdout,
        ensure_ascii=True,
    )


if __name__ == "__main__":
    main()
