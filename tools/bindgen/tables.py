"""Reads a binding table: the TOML the tables are written in, keeping where each entry stands.

    data = tables.loads(text)

gives what tomllib gives, with positions: every table (a [[header]] entry or an inline table)
is a Table (a dict) whose `line` is the line it opens on and `key_lines` the line of each of its
keys; every array is an Array (a list) whose `lines` holds the line each element starts on.
The subset read: comments, `key = value` with bare or quoted keys, [table] and [[array of
tables]] headers with dotted names, basic and literal strings (one line each), integers,
booleans, arrays (over several lines, a comma after the last element allowed) and inline
tables. Anything else is an Error with its line.
"""

import re


class Error(Exception):
    def __init__(self, message, line):
        super().__init__(message)
        self.line = line


class Table(dict):
    def __init__(self, line=0):
        super().__init__()
        self.line = line
        self.key_lines = {}


class Array(list):
    def __init__(self, line=0):
        super().__init__()
        self.line = line
        self.lines = []


BARE_KEY = re.compile(r"[A-Za-z0-9_-]+")
INTEGER = re.compile(r"[+-]?(0|[1-9](_?[0-9])*)(?![\w.])")
ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}


class Reader:
    def __init__(self, text):
        self.text = text
        self.at = 0
        self.line = 1

    def fail(self, message):
        raise Error(message, self.line)

    def peek(self):
        return self.text[self.at] if self.at < len(self.text) else ""

    def advance(self, count=1):
        self.line += self.text.count("\n", self.at, self.at + count)
        self.at += count

    def blank(self, newlines):
        """Skips spaces and comments (and line ends when newlines)."""
        while self.at < len(self.text):
            char = self.text[self.at]
            if char in " \t" or (newlines and char in "\r\n"):
                self.advance()
            elif char == "#":
                end = self.text.find("\n", self.at)
                self.advance((len(self.text) if end < 0 else end) - self.at)
            else:
                return

    def end_of_line(self):
        self.blank(False)
        if self.peek() not in ("", "\n", "\r"):
            self.fail("expected the end of the line, found %r" % self.peek())

    def string(self):
        quote = self.peek()
        self.advance()
        out = []
        while True:
            char = self.peek()
            if char in ("", "\n"):
                self.fail("a string does not close on its line")
            self.advance()
            if char == quote:
                return "".join(out)
            if char == "\\" and quote == '"':
                code = self.peek()
                if code in ESCAPES:
                    out.append(ESCAPES[code])
                    self.advance()
                elif code in "uU":
                    size = 4 if code == "u" else 8
                    digits = self.text[self.at + 1:self.at + 1 + size]
                    if not re.fullmatch(r"[0-9A-Fa-f]{%d}" % size, digits):
                        self.fail("a bad \\%s escape" % code)
                    out.append(chr(int(digits, 16)))
                    self.advance(1 + size)
                else:
                    self.fail("an unknown escape \\%s" % code)
            else:
                out.append(char)

    def key(self):
        if self.peek() in "\"'":
            return self.string()
        match = BARE_KEY.match(self.text, self.at)
        if not match:
            self.fail("expected a key, found %r" % self.peek())
        self.advance(match.end() - self.at)
        return match.group(0)

    def dotted_key(self):
        keys = [self.key()]
        self.blank(False)
        while self.peek() == ".":
            self.advance()
            self.blank(False)
            keys.append(self.key())
            self.blank(False)
        return keys

    def value(self):
        char = self.peek()
        if char in "\"'":
            if self.text.startswith(char * 3, self.at):
                self.fail("multi-line strings are not read here")
            return self.string()
        if char == "[":
            return self.array()
        if char == "{":
            return self.inline_table()
        for word, value in (("true", True), ("false", False)):
            if self.text.startswith(word, self.at) and not re.match(
                    r"[\w-]", self.text[self.at + len(word):self.at + len(word) + 1]):
                self.advance(len(word))
                return value
        match = INTEGER.match(self.text, self.at)
        if match:
            self.advance(match.end() - self.at)
            return int(match.group(0).replace("_", ""))
        self.fail("a value this reader does not take: %r" % self.text[self.at:self.at + 20])

    def array(self):
        array = Array(self.line)
        self.advance()
        while True:
            self.blank(True)
            if self.peek() == "]":
                self.advance()
                return array
            array.lines.append(self.line)
            array.append(self.value())
            self.blank(True)
            if self.peek() == ",":
                self.advance()
            elif self.peek() != "]":
                self.fail("expected , or ] in an array")

    def inline_table(self):
        table = Table(self.line)
        self.advance()
        self.blank(False)
        if self.peek() == "}":
            self.advance()
            return table
        while True:
            self.blank(False)
            line = self.line
            keys = self.dotted_key()
            if self.peek() != "=":
                self.fail("expected = after a key")
            self.advance()
            self.blank(False)
            self.assign(table, keys, self.value(), line)
            self.blank(False)
            if self.peek() == ",":
                self.advance()
            elif self.peek() == "}":
                self.advance()
                return table
            else:
                self.fail("expected , or } in an inline table")

    def assign(self, table, keys, value, line):
        for key in keys[:-1]:
            table = table.setdefault(key, Table(line))
            if not isinstance(table, Table):
                self.fail("key %s is not a table" % key)
        if keys[-1] in table:
            self.fail("key %s is given twice" % ".".join(keys))
        table[keys[-1]] = value
        table.key_lines[keys[-1]] = line

    def document(self):
        root = Table(1)
        current = root
        while True:
            self.blank(True)
            if not self.peek():
                return root
            line = self.line
            if self.peek() == "[":
                many = self.text.startswith("[[", self.at)
                self.advance(2 if many else 1)
                self.blank(False)
                keys = self.dotted_key()
                if not self.text.startswith("]]" if many else "]", self.at):
                    self.fail("a table header does not close")
                self.advance(2 if many else 1)
                self.end_of_line()
                current = self.header(root, keys, many, line)
                continue
            keys = self.dotted_key()
            if self.peek() != "=":
                self.fail("expected = after a key")
            self.advance()
            self.blank(False)
            self.assign(current, keys, self.value(), line)
            self.end_of_line()

    def header(self, root, keys, many, line):
        table = root
        for key in keys[:-1]:
            table = table.setdefault(key, Table(line))
            if isinstance(table, Array):
                table = table[-1]
            if not isinstance(table, Table):
                self.fail("key %s is not a table" % key)
        last = keys[-1]
        if many:
            array = table.setdefault(last, Array(line))
            if not isinstance(array, Array):
                self.fail("key %s is not an array of tables" % last)
            table.key_lines.setdefault(last, line)
            entry = Table(line)
            array.append(entry)
            array.lines.append(line)
            return entry
        if last in table:
            self.fail("table %s is given twice" % ".".join(keys))
        table[last] = Table(line)
        table.key_lines[last] = line
        return table[last]


def loads(text):
    """The table's data, with positions (see the module's note); Error on what it cannot read."""
    return Reader(text).document()
