"""SQL text -> the base tables each statement reads, with sqlglot: statements
split at their semicolons one at a time, CTE names, aliases and column names
left out, tables found at any depth (CTEs, subqueries, derived tables, set
operations, joins, data-modifying CTEs, PIVOT, MATCH_RECOGNIZE)."""

from __future__ import annotations

import hashlib
import re
import sys
import threading
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from typing import Any, TypeVar

import sqlglot
from sqlglot import exp
from sqlglot.errors import ParseError, SqlglotError, TokenError
from sqlglot.optimizer.normalize_identifiers import normalize_identifiers
from sqlglot.tokens import Token, TokenType

from corvanta.arguments import ArgumentTypeError, ArgumentValueError
from corvanta.errors import SqlError
from corvanta.workload.log_cells import fold_name, table_name

__all__ = ["SqlError", "Statement", "fold_name", "split_statements", "statement_tables", "table_name"]

T = TypeVar("T")

# Generated SQL nests deeply (hundreds of parentheses or IN subqueries), and
# the parser descends one Python frame or more per level: statements are
# parsed on a thread of their own with a large stack and a raised, bounded
# recursion limit. Deeper statements are refused with a message.
PARSE_STACK_BYTES = 512 << 20
PARSE_RECURSION_LIMIT = 60_000


@dataclass(frozen=True)
class Statement:
    """One statement of the input: its number (1 = the first statement of all
    the texts), the text it came from (1-based), its first line in that text,
    and the base tables it reads, sorted."""

    number: int
    text_number: int
    line: int
    tables: list[str]


class _Unsplittable(Exception):
    """A statement the tokenizer cannot read to its end."""

    def __init__(self, line: int, message: str) -> None:
        super().__init__(message)
        self.line = line


def _pieces(text: str, dialect: sqlglot.Dialect) -> Iterator[tuple[int, int, str, list[Token]]]:
    """The statements of `text` one at a time, as (line the piece starts on,
    line of its first token, statement text, its tokens without the closing
    semicolon). Each candidate semicolon is confirmed by the dialect's
    tokenizer: one inside a string, quoted name or comment leaves the piece
    unterminated or does not end it with a semicolon token, and the piece
    runs on to the next. Only one statement's tokens are held at a time."""
    size = len(text)
    pos, line = 0, 1
    while pos < size:
        semicolon = text.find(";", pos)
        cut = size if semicolon < 0 else semicolon + 1
        while True:
            chunk = text[pos:cut]
            failure: TokenError | None = None
            try:
                tokens = dialect.tokenize(chunk)
            except TokenError as error:
                failure = error
            if failure is None and (
                cut == size or (tokens and tokens[-1].token_type == TokenType.SEMICOLON and tokens[-1].end == len(chunk) - 1)
            ):
                break
            if cut == size:
                first = len(chunk) - len(chunk.lstrip())
                raise _Unsplittable(
                    line + chunk.count("\n", 0, first),
                    "a string, quoted name or comment in it is not closed before the end of the text",
                )
            semicolon = text.find(";", cut)
            cut = size if semicolon < 0 else semicolon + 1
        body = [token for token in tokens if token.token_type != TokenType.SEMICOLON]
        if body:
            start, end = body[0].start, body[-1].end
            yield line, line + chunk.count("\n", 0, start), chunk[start : end + 1], body
        line += chunk.count("\n")
        pos = cut


def split_statements(text: str, dialect: str | None = None) -> Iterator[tuple[int, str]]:
    """The statements of one SQL text as (first line, statement text), split at
    the semicolons the dialect's tokenizer sees (not those inside strings or
    comments). Empty statements are left out. Raises SqlError for a
    statement that cannot be tokenised, naming its line."""
    try:
        for _, first, piece, _ in _pieces(text, sqlglot.Dialect.get_or_raise(dialect)):
            yield first, piece
    except _Unsplittable as error:
        raise SqlError(f"the statement at line {error.line} cannot be tokenised: {error}") from None


def statement_tables(
    texts: str | Iterable[str],
    dialect: str | None = None,
    *,
    fold_qualified: bool = False,
    progress: Callable[[int], object] | None = None,
) -> list[Statement]:
    """Every statement of `texts` (one SQL text, or several) with the base
    tables it reads. Identifiers are normalised as the dialect resolves them
    (unquoted names lower-cased in most dialects, quoted ones kept as
    written). A qualified name such as ``sales.orders`` is kept whole, its
    parts joined by "." (a part that holds a "." itself is shown in double
    quotes, so ``"sales.orders"`` stays a table of its own), unless
    `fold_qualified` is set, which keeps only the table's own name.
    `progress`, when given, is called with the number of characters read so
    far, after each statement.

    Raises SqlError for a statement that does not tokenise or parse, naming
    the statement's number, the text and line it starts on, and the parser's
    message."""
    if isinstance(texts, str):
        texts = [texts]
    try:
        reader = sqlglot.Dialect.get_or_raise(dialect)
    except (ValueError, SqlglotError) as error:
        raise SqlError(f"unknown SQL dialect {dialect!r}: {_first_line(error)}") from None
    return _on_large_stack(_statement_tables, texts, reader, dialect, fold_qualified, progress)


def _statement_tables(
    texts: Iterable[str],
    reader: sqlglot.Dialect,
    dialect: str | None,
    fold_qualified: bool,
    progress: Callable[[int], object] | None,
) -> list[Statement]:
    statements: list[Statement] = []
    number = 0
    done = 0
    # Query logs repeat the same texts many times: each is parsed once. The
    # memo keeps a digest of each text, not the text.
    seen: dict[bytes, list[str]] = {}
    for text_number, text in enumerate(texts, start=1):
        if not isinstance(text, str):
            raise ArgumentTypeError(f"SQL text {text_number} must be a str, not {type(text).__name__}")
        where = f"SQL text {text_number}"
        pieces = _pieces(text, reader)
        while True:
            try:
                base, line, piece, tokens = next(pieces)
            except StopIteration:
                break
            except _Unsplittable as error:
                raise SqlError(f"statement {number + 1} ({where}, line {error.line}) cannot be tokenised: {error}") from None
            number += 1
            digest = hashlib.blake2b(piece.encode("utf-8", "surrogatepass"), digest_size=16).digest()
            if digest not in seen:
                seen[digest] = _read(piece, tokens, reader, dialect, fold_qualified, f"statement {number} ({where}, line {line})", base)
            statements.append(Statement(number, text_number, line, list(seen[digest])))
            if progress is not None:
                progress(done + tokens[-1].end)
        done += len(text)
        if progress is not None:
            progress(done)
    return statements


def _read(
    piece: str, tokens: list[Token], reader: sqlglot.Dialect, dialect: str | None, fold: bool, where: str, base: int
) -> list[str]:
    try:
        trees = [tree for tree in reader.parser().parse(tokens, piece) if tree is not None]
        names: set[str] = set()
        for tree in trees:
            names.update(tables_read(normalize_identifiers(tree, dialect=dialect), fold))
        return sorted(names)
    except ParseError as error:
        if "recursion depth" in str(error):
            raise SqlError(f"{where} is nested too deeply to read (over {PARSE_RECURSION_LIMIT} levels of calls)") from None
        raise SqlError(f"{where}: {_parse_message(error, base)}") from None
    except SqlglotError as error:
        raise SqlError(f"{where}: {_first_line(error)}") from None
    except RecursionError:
        raise SqlError(f"{where} is nested too deeply to read (over {PARSE_RECURSION_LIMIT} levels of calls)") from None


def _on_large_stack(function: Callable[..., T], *args: Any) -> T:
    """function(*args) on a thread with a stack of PARSE_STACK_BYTES and the
    recursion limit raised to PARSE_RECURSION_LIMIT while it runs. The
    calling thread waits in short steps, so that Ctrl-C reaches it."""
    outcome: list[Any] = []

    def run() -> None:
        try:
            outcome.append((True, function(*args)))
        except BaseException as error:  # handed to the caller as it is
            outcome.append((False, error))

    limit = sys.getrecursionlimit()
    previous = threading.stack_size(PARSE_STACK_BYTES)
    try:
        thread = threading.Thread(target=run, name="corvanta-sql", daemon=True)
        sys.setrecursionlimit(max(limit, PARSE_RECURSION_LIMIT))
        thread.start()
    finally:
        threading.stack_size(previous)
    try:
        while thread.is_alive():
            thread.join(0.05)
    finally:
        sys.setrecursionlimit(limit)
    ok, value = outcome[0]
    if not ok:
        raise value
    return value  # type: ignore[no-any-return]


# Statements that read no table's rows, whatever tables they name.
_READS_NOTHING = (exp.Drop, exp.Alter, exp.TruncateTable, exp.Describe, exp.Comment, exp.Grant, exp.Use, exp.Show)
# Statements a data-modifying CTE may hold: run even when nothing uses the CTE.
_MODIFYING = (exp.Insert, exp.Update, exp.Delete, exp.Merge)


def tables_read(tree: exp.Expr, fold_qualified: bool = False) -> list[str]:
    """The base tables a parsed statement reads, sorted. The table an INSERT,
    CREATE or SELECT INTO writes is not read; the table an UPDATE, DELETE or
    MERGE changes is (its rows are scanned). A name that refers to a CTE
    visible where it stands is not a table; the tables of a CTE count only
    when the statement uses it (directly or through other CTEs), or when it
    modifies data (run whether used or not)."""
    if isinstance(tree, _READS_NOTHING):
        return []
    skipped: set[int] = set()
    for node in tree.walk():
        if isinstance(node, (exp.Insert, exp.Create)):
            # the table written, with its column list or definitions
            skipped.add(id(node.this))
        elif isinstance(node, exp.Into):
            skipped.add(id(node))
        elif isinstance(node, exp.Delete):
            # MySQL's DELETE t1, t2 FROM ...: the targets name tables (or
            # aliases) of the FROM, which are read there.
            skipped.update(id(target) for target in node.args.get("tables") or [])
    # Each CTE and the statement itself (None) with the base tables and the
    # CTEs it reads directly.
    base: dict[int | None, set[str]] = {None: set()}
    uses: dict[int | None, set[int]] = {None: set()}
    roots: set[int | None] = {None}
    stack: list[tuple[exp.Expr, int | None]] = [(tree, None)]
    while stack:
        node, owner = stack.pop()
        if id(node) in skipped:
            continue
        if isinstance(node, exp.CTE):
            owner = id(node)
            base.setdefault(owner, set())
            uses.setdefault(owner, set())
            if isinstance(node.this, _MODIFYING):
                roots.add(owner)
        elif isinstance(node, exp.Table) and isinstance(node.this, exp.Identifier):
            cte = _cte_of(node)
            if cte is not None:
                uses[owner].add(id(cte))
            else:
                parts = [part.name for part in node.parts]
                base[owner].add(table_name(parts[-1:] if fold_qualified else parts))
        for child in node.iter_expressions():
            stack.append((child, owner))
    names: set[str] = set()
    reached: set[int | None] = set()
    pending = list(roots)
    while pending:
        owner = pending.pop()
        if owner in reached:
            continue
        reached.add(owner)
        names |= base.get(owner, set())
        pending.extend(uses.get(owner, ()))
    return sorted(names)


def _cte_of(table: exp.Table) -> exp.CTE | None:
    """The CTE an unqualified table name refers to where it stands, if any:
    the nearest WITH above it that defines the name and that it can see (a
    CTE sees the CTEs before it, and with RECURSIVE all of them)."""
    if table.args.get("db") or table.args.get("catalog"):
        return None
    name = table.name
    child: exp.Expr = table
    node: exp.Expr | None = table.parent
    while node is not None:
        if isinstance(node, exp.With):
            ctes = node.expressions
            position = next((i for i, cte in enumerate(ctes) if cte is child), len(ctes))
            visible = ctes if node.args.get("recursive") else ctes[:position]
            for cte in reversed(visible):
                if cte.alias_or_name == name:
                    return cte
            # The query that holds this WITH sees no more of it than its CTE.
            holder = node.parent
            if holder is None:
                return None
            node, child = holder.parent, holder
            continue
        with_ = node.args.get("with_")
        if isinstance(with_, exp.With):
            for cte in with_.expressions:
                if cte.alias_or_name == name:
                    return cte
        child = node
        node = node.parent
    return None


# How sqlglot's messages show a token: <Token token_type: TokenType.X, text: Y, ...>
_TOKEN_REPR = re.compile(r"<Token token_type: TokenType\.(\w+), text: (.*?), line: [^>]*>")


def _token_text(match: re.Match[str]) -> str:
    return "the end of the statement" if match[1] == "SENTINEL" else repr(match[2])


def _first_line(error: Exception) -> str:
    lines = str(error).strip().splitlines()
    return lines[0] if lines else type(error).__name__


def _parse_message(error: ParseError, first_line: int) -> str:
    """The parser's description with the position in the whole text, without
    the terminal underlining sqlglot puts into its message."""
    if not error.errors:
        return _first_line(error)
    detail = error.errors[0]
    message = _TOKEN_REPR.sub(_token_text, str(detail.get("description") or _first_line(error)))
    if detail.get("line") is not None:
        message += f" (at line {first_line + detail['line'] - 1}, column {detail.get('col')}"
        near = str(detail.get("highlight") or "").strip()
        message += f", near {near!r})" if near else ")"
    return message
