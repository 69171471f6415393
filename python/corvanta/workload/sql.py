"""SQL text -> the base tables each statement reads, with sqlglot: statements
split at their semicolons, CTE names, aliases and column names left out,
tables found at any depth (CTEs, subqueries, derived tables, set operations,
joins)."""

from __future__ import annotations

import re
from collections.abc import Iterable, Iterator
from dataclasses import dataclass

import sqlglot
from sqlglot import exp
from sqlglot.errors import ParseError, SqlglotError, TokenError
from sqlglot.optimizer.normalize_identifiers import normalize_identifiers
from sqlglot.optimizer.scope import traverse_scope
from sqlglot.tokens import TokenType

from corvanta.arguments import ArgumentTypeError, ArgumentValueError

__all__ = ["SqlError", "Statement", "split_statements", "statement_tables"]


class SqlError(ArgumentValueError):
    """A statement that cannot be tokenised or parsed; the message names its
    position and the parser's own message."""


@dataclass(frozen=True)
class Statement:
    """One statement of the input: its number (1 = the first statement of all
    the texts), the text it came from (1-based), its first line in that text,
    and the base tables it reads, sorted."""

    number: int
    text_number: int
    line: int
    tables: list[str]


def split_statements(text: str, dialect: str | None = None) -> Iterator[tuple[int, str]]:
    """The statements of one SQL text as (first line, statement text), split at
    the semicolons the dialect's tokenizer sees (not those inside strings or
    comments). Empty statements are left out."""
    tokens = sqlglot.Dialect.get_or_raise(dialect).tokenize(text)
    chunk: list = []
    for token in [*tokens, None]:
        if token is None or token.token_type == TokenType.SEMICOLON:
            if chunk:
                start, end = chunk[0].start, chunk[-1].end
                yield text.count("\n", 0, start) + 1, text[start : end + 1]
            chunk = []
        else:
            chunk.append(token)


def statement_tables(
    texts: str | Iterable[str], dialect: str | None = None, *, fold_qualified: bool = False
) -> list[Statement]:
    """Every statement of `texts` (one SQL text, or several) with the base
    tables it reads. Identifiers are normalised as the dialect resolves them
    (unquoted names lower-cased in most dialects, quoted ones kept as
    written). A qualified name such as ``sales.orders`` is kept whole unless
    `fold_qualified` is set, which keeps only the table's own name.

    Raises SqlError for a statement that does not parse, naming the
    statement's number, the text and line it starts on, and the parser's
    message."""
    if isinstance(texts, str):
        texts = [texts]
    try:
        sqlglot.Dialect.get_or_raise(dialect)
    except (ValueError, SqlglotError) as error:
        raise SqlError(f"unknown SQL dialect {dialect!r}: {_first_line(error)}") from None
    statements: list[Statement] = []
    number = 0
    # Query logs repeat the same texts many times: each is parsed once.
    seen: dict[str, list[str]] = {}
    for text_number, text in enumerate(texts, start=1):
        if not isinstance(text, str):
            raise ArgumentTypeError(f"SQL text {text_number} must be a str, not {type(text).__name__}")
        where = f"SQL text {text_number}"
        try:
            pieces = list(split_statements(text, dialect))
        except TokenError as error:
            raise SqlError(f"{where} cannot be tokenised: {_first_line(error)}") from None
        for line, piece in pieces:
            number += 1
            if piece in seen:
                statements.append(Statement(number, text_number, line, list(seen[piece])))
                continue
            try:
                tree = sqlglot.parse_one(piece, read=dialect)
            except ParseError as error:
                raise SqlError(f"statement {number} ({where}, line {line}): {_parse_message(error, line)}") from None
            except SqlglotError as error:
                raise SqlError(f"statement {number} ({where}, line {line}): {_first_line(error)}") from None
            tree = normalize_identifiers(tree, dialect=dialect)
            seen[piece] = tables_read(tree, fold_qualified)
            statements.append(Statement(number, text_number, line, list(seen[piece])))
    return statements


def tables_read(tree: exp.Expr, fold_qualified: bool = False) -> list[str]:
    """The base tables a parsed statement reads, sorted. The table an INSERT or
    CREATE writes is not read; the table an UPDATE, DELETE or MERGE changes
    is (its rows are scanned)."""
    written: set[int] = set()
    found: list[exp.Table] = []
    if isinstance(tree, (exp.Insert, exp.Create)):
        target = tree.this.this if isinstance(tree.this, exp.Schema) else tree.this
        written.add(id(target))
    elif isinstance(tree, (exp.Update, exp.Delete, exp.Merge)) and isinstance(tree.this, exp.Table):
        found.append(tree.this)
    try:
        for scope in traverse_scope(tree):
            found.extend(source for source in scope.sources.values() if isinstance(source, exp.Table))
    except SqlglotError:
        # Scopes are not built for every statement sqlglot can parse; then
        # every table node counts that does not name a CTE of the statement.
        ctes = {cte.alias_or_name for cte in tree.find_all(exp.CTE)}
        found.extend(table for table in tree.find_all(exp.Table) if table.db or table.name not in ctes)
    names = {
        table.name if fold_qualified else ".".join(part.name for part in table.parts)
        for table in found
        # Table functions (generate_series(...), read_parquet(...)) read no table.
        if id(table) not in written and isinstance(table.this, exp.Identifier)
    }
    return sorted(names)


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
