"""What the writes may change on each table of each target: the columns that
identify a row to the reads (natural keys, made fresh in every copied row),
the columns an update changes and how, and for the tables whose primary key
is made of foreign keys only, how a copied row gets a key that is free.

The primary and foreign keys themselves come from the target's schema
(`corvanta.targets.schema`)."""

from __future__ import annotations

from dataclasses import dataclass, field

__all__ = ["RULES", "TableRules", "Update"]

# A calendar repeats every 400 years: 146,097 days, exactly 20,871 weeks,
# 4,800 months, 1,600 quarters. A date row moved by one cycle keeps its
# weekday, day of month, holidays and week structure, and lies outside the
# generated calendar (1900-2100), so its date, year, month and week numbers
# match no generated row.
_DAYS_400_YEARS = 146097
_DATE_SHIFT: dict[str, str] = {
    "d_date": f"d_date + {_DAYS_400_YEARS}",
    "d_month_seq": "d_month_seq + 4800",
    "d_week_seq": "d_week_seq + 20871",
    "d_quarter_seq": "d_quarter_seq + 1600",
    "d_year": "d_year + 400",
    "d_fy_year": "d_fy_year + 400",
    "d_fy_quarter_seq": "d_fy_quarter_seq + 1600",
    "d_fy_week_seq": "d_fy_week_seq + 20871",
    "d_quarter_name": "CAST(d_year + 400 AS VARCHAR) || 'Q' || CAST(d_qoy AS VARCHAR)",
    "d_first_dom": f"d_first_dom + {_DAYS_400_YEARS}",
    "d_last_dom": f"d_last_dom + {_DAYS_400_YEARS}",
    "d_same_day_ly": f"d_same_day_ly + {_DAYS_400_YEARS}",
    "d_same_day_lq": f"d_same_day_lq + {_DAYS_400_YEARS}",
    "d_current_day": "'N'",
    "d_current_week": "'N'",
    "d_current_month": "'N'",
    "d_current_quarter": "'N'",
    "d_current_year": "'N'",
}

FRESH_ID = "fresh"
"""A natural key made fresh: '#' and the copy's slot number, a text no
generator writes."""


@dataclass(frozen=True)
class Update:
    """How an update changes a column, always by an involution that keeps
    the value in the range the loaded data has, so that any number of
    updates leaves every value where the generator could have put it:

    - "reflect": ``c = (min(c) + max(c)) - c`` (numbers);
    - "flip": a 'Y'/'N' flag turned over (other values kept);
    - "touch": the column rewritten with its own value (for tables with no
      column whose value may change; the write still costs what a write
      costs)."""

    how: str
    columns: tuple[str, ...]


def _reflect(*columns: str) -> tuple[Update, ...]:
    return tuple(Update("reflect", (c,)) for c in columns)


@dataclass(frozen=True)
class TableRules:
    """The write rules of one table: `natural` maps a column to the SQL
    expression (over the row's old values) a copy gets, or to FRESH_ID;
    `updates` are the changes an update chooses among (by its variant);
    `shift`, for a table whose primary key is foreign keys only and has no
    parent row of its own, names the key column a copy moves to the next
    keys of the table it refers to."""

    updates: tuple[Update, ...]
    natural: dict[str, str] = field(default_factory=dict)
    shift: str | None = None


def _ids(*columns: str) -> dict[str, str]:
    return dict.fromkeys(columns, FRESH_ID)


_TPCDS: dict[str, TableRules] = {
    "call_center": TableRules(
        _reflect("cc_employees", "cc_sq_ft", "cc_tax_percentage"), _ids("cc_call_center_id")
    ),
    "catalog_page": TableRules((Update("touch", ("cp_description",)),), _ids("cp_catalog_page_id")),
    "catalog_returns": TableRules(
        _reflect("cr_return_quantity", "cr_return_amount", "cr_fee", "cr_refunded_cash", "cr_net_loss")
    ),
    "catalog_sales": TableRules(
        _reflect("cs_quantity", "cs_wholesale_cost", "cs_list_price", "cs_sales_price", "cs_coupon_amt", "cs_net_profit")
    ),
    "customer": TableRules(
        (*_reflect("c_birth_year"), Update("flip", ("c_preferred_cust_flag",))), _ids("c_customer_id")
    ),
    "customer_address": TableRules(_reflect("ca_gmt_offset"), _ids("ca_address_id")),
    "customer_demographics": TableRules(_reflect("cd_purchase_estimate", "cd_dep_count")),
    "date_dim": TableRules(
        (Update("flip", ("d_holiday",)), Update("flip", ("d_weekend",))),
        {"d_date_id": FRESH_ID, **_DATE_SHIFT},
    ),
    "household_demographics": TableRules(_reflect("hd_vehicle_count", "hd_dep_count")),
    # A band's bounds meet the next band's: no change keeps both ranges.
    "income_band": TableRules((Update("touch", ("ib_upper_bound",)),)),
    "inventory": TableRules(_reflect("inv_quantity_on_hand"), shift="inv_date_sk"),
    "item": TableRules(_reflect("i_current_price", "i_wholesale_cost"), _ids("i_item_id")),
    "promotion": TableRules(_reflect("p_cost", "p_response_target"), _ids("p_promo_id")),
    "reason": TableRules((Update("touch", ("r_reason_desc",)),), _ids("r_reason_id")),
    "ship_mode": TableRules((Update("touch", ("sm_contract",)),), _ids("sm_ship_mode_id")),
    "store": TableRules(_reflect("s_number_employees", "s_floor_space", "s_tax_percentage"), _ids("s_store_id")),
    "store_returns": TableRules(
        _reflect("sr_return_quantity", "sr_return_amt", "sr_fee", "sr_refunded_cash", "sr_net_loss")
    ),
    "store_sales": TableRules(
        _reflect("ss_quantity", "ss_wholesale_cost", "ss_list_price", "ss_sales_price", "ss_coupon_amt", "ss_net_profit")
    ),
    "time_dim": TableRules(
        (Update("touch", ("t_sub_shift",)),), {"t_time_id": FRESH_ID, "t_time": "t_time + 86400"}
    ),
    "warehouse": TableRules(_reflect("w_warehouse_sq_ft"), _ids("w_warehouse_id")),
    "web_page": TableRules(_reflect("wp_char_count", "wp_link_count", "wp_image_count"), _ids("wp_web_page_id")),
    "web_returns": TableRules(
        _reflect("wr_return_quantity", "wr_return_amt", "wr_fee", "wr_refunded_cash", "wr_net_loss")
    ),
    "web_sales": TableRules(
        _reflect("ws_quantity", "ws_wholesale_cost", "ws_list_price", "ws_sales_price", "ws_coupon_amt", "ws_net_profit")
    ),
    "web_site": TableRules(_reflect("web_tax_percentage"), _ids("web_site_id")),
}

_TPCH: dict[str, TableRules] = {
    "customer": TableRules(_reflect("c_acctbal"), _ids("c_name")),
    "lineitem": TableRules(_reflect("l_quantity", "l_extendedprice", "l_discount", "l_tax")),
    "nation": TableRules((Update("touch", ("n_comment",)),), _ids("n_name")),
    "orders": TableRules(_reflect("o_totalprice", "o_shippriority")),
    "part": TableRules(_reflect("p_retailprice", "p_size")),
    "partsupp": TableRules(_reflect("ps_availqty", "ps_supplycost"), shift="ps_suppkey"),
    "region": TableRules((Update("touch", ("r_comment",)),), _ids("r_name")),
    "supplier": TableRules(_reflect("s_acctbal"), _ids("s_name")),
}


def _touch(column: str) -> tuple[Update, ...]:
    return (Update("touch", (column,)),)


_JOB: dict[str, TableRules] = {
    "aka_name": TableRules(_touch("md5sum")),
    "aka_title": TableRules(_reflect("production_year")),
    "cast_info": TableRules(_reflect("nr_order")),
    "char_name": TableRules(_touch("md5sum")),
    "comp_cast_type": TableRules(_touch("kind"), _ids("kind")),
    "company_name": TableRules(_touch("md5sum")),
    "company_type": TableRules(_touch("kind"), _ids("kind")),
    "complete_cast": TableRules(_touch("status_id")),
    "info_type": TableRules(_touch("info"), _ids("info")),
    "keyword": TableRules(_touch("phonetic_code"), _ids("keyword")),
    "kind_type": TableRules(_touch("kind"), _ids("kind")),
    "link_type": TableRules(_touch("link"), _ids("link")),
    "movie_companies": TableRules(_touch("note")),
    "movie_info": TableRules(_touch("note")),
    "movie_info_idx": TableRules(_touch("note")),
    "movie_keyword": TableRules(_touch("keyword_id")),
    "movie_link": TableRules(_touch("link_type_id")),
    "name": TableRules(_touch("md5sum")),
    "person_info": TableRules(_touch("note")),
    "role_type": TableRules(_touch("role"), _ids("role")),
    "title": TableRules(_reflect("production_year")),
}

RULES: dict[str, dict[str, TableRules]] = {"tpcds": _TPCDS, "tpch": _TPCH, "job": _JOB}
"""The write rules of every table of every target."""
