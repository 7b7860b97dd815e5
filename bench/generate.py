#!/usr/bin/env python3
"""Writes a synthetic tarq project of any size for benchmarking vorn.

    bench/generate.py OUT_DIR [--models N] [--seed S] [--shape default|schema-heavy|mid]
                              [--config-forms]

The project has staging, intermediate and marts layers (models referencing
the layer below), sources declared in schema files, macros called from the
models, inline configuration on some models, schema files with documented
columns and generic tests beside every folder of models, and singular tests.
The same arguments always give the same files.

The schema-heavy shape has the same models with larger schema files: every
model documents 8 columns (some descriptions on several lines, data types)
and carries configuration and metadata, and about half of the columns have
a test, so a file of 100 models holds 800 documented columns, over 400 of
them with tests.

The mid shape has schema files like the schema-heavy shape's with 10
documented columns a model: 3,000 models give about 3,200 files and a
manifest of about 22 MiB, the size of a real project's.

--config-forms writes the inline configuration of the same models in the
forms real projects use besides keyword arguments (a dictionary argument,
hooks that hold templates, blocks over several lines) and adds seeds that
some staging models reference. The rest of the project is as without it.
"""

import argparse
import os
import random
import shutil

MODELS_PER_FOLDER = 100
TABLES_PER_SOURCE = 10
MACROS = ["cents_to_dollars", "safe_divide", "date_spine", "surrogate_key", "clean_text",
          "is_weekend", "fiscal_quarter", "null_if_empty", "coalesce_zero", "percent_of"]
COLUMNS = ["id", "customer_id", "order_id", "product_id", "status", "amount_cents",
           "quantity", "created_at", "updated_at", "region", "channel", "currency"]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def select_list(rng, alias):
    cols = rng.sample(COLUMNS, 6)
    lines = [f"    {alias}.{c}" for c in cols]
    lines.append(f"    {{{{ {rng.choice(MACROS)}('{alias}.{cols[0]}') }}}} as derived_{cols[0]}")
    return cols, ",\n".join(lines)


class ConfigForms:
    """The --config-forms variants, drawn from a generator of their own so
    that the models' other contents stay as without the option."""

    SEEDS = [f"seed_{i:02d}" for i in range(10)]
    FORMS = ["keywords", "dictionary", "hook_after", "hook_first", "dictionary_hook"]

    def __init__(self, seed):
        self.rng = random.Random(seed * 7919 + 1)
        self.inline = {}  # model name -> (form, materialization)

    def config_block(self, name):
        # Materializations the project file never gives, so that one read
        # from the block cannot be mistaken for the folder's.
        mat = self.rng.choice(["incremental", "ephemeral"])
        form = self.rng.choice(self.FORMS)
        self.inline[name] = (form, mat)
        if form == "keywords":
            return f"{{{{ config(materialized='{mat}', tags='bench') }}}}\n"
        if form == "dictionary":
            return (f'{{{{ config({{"materialized": "{mat}", "tags": ["bench", "forms"], '
                    f'"enabled": true}}) }}}}\n')
        if form == "hook_after":
            return (f"{{{{ config(materialized='{mat}', "
                    f"post_hook='{{{{ grant_select(this) }}}}') }}}}\n")
        if form == "hook_first":
            return ("{{\n  config(\n"
                    "    pre_hook=\"delete from {{ this }} where id = {{ var('bad_id', 0) }}\",\n"
                    f"    materialized='{mat}'\n  )\n}}}}\n")
        return (f'{{{{ config({{"post_hook": ["{{{{ audit({{\'model\': this}}) }}}}"], '
                f'"materialized": "{mat}", "schema": "forms"}}) }}}}\n')

    def seed_cte(self):
        if self.rng.random() >= 0.2:
            return None
        return (f"seed_cte as (\n  select * from {{{{ ref('{self.rng.choice(self.SEEDS)}') }}}}\n)")

    def write_seeds(self, root):
        for i, seed in enumerate(self.SEEDS):
            rows = "".join(f"{k},code_{i}_{k}\n" for k in range(20))
            write(os.path.join(root, "seeds", f"{seed}.csv"), "id,code\n" + rows)


def model_sql(rng, name, upstream, source_tables, forms=None):
    parts = []
    if rng.random() < 0.3:
        mat = rng.choice(["table", "view"])
        if forms:
            parts.append(forms.config_block(name))
        else:
            parts.append(f"{{{{ config(materialized='{mat}', tags='bench') }}}}\n")
    ctes = []
    for i, (kind, target) in enumerate(upstream + source_tables):
        alias = f"u{i}"
        if kind == "ref":
            rel = f"{{{{ ref('{target}') }}}}"
        else:
            rel = f"{{{{ source('{target[0]}', '{target[1]}') }}}}"
        cols, select = select_list(rng, alias)
        ctes.append(f"{alias}_cte as (\n  select\n{select}\n  from {rel} as {alias}\n"
                    f"  where {alias}.{cols[1]} is not null\n)")
    joined = len(ctes)
    seed = forms.seed_cte() if forms and source_tables else None
    if seed:
        ctes.append(seed)
    parts.append("with\n" + ",\n".join(ctes) + "\n")
    first = "u0_cte"
    joins = "".join(f"left join u{i}_cte using (id)\n" for i in range(1, joined))
    if seed:
        joins += "left join seed_cte using (id)\n"
    parts.append(f"-- {name}: generated model\nselect *\nfrom {first}\n{joins}")
    if rng.random() < 0.2:
        parts.append("{% if var('full_refresh', false) %}\nwhere true\n{% endif %}\n")
    return "".join(parts)


def schema_yaml(rng, names):
    out = ["version: 2", "", "models:"]
    for name in names:
        out.append(f"  - name: {name}")
        out.append(f"    description: Generated model {name}.")
        if rng.random() < 0.3:
            out.append("    data_tests:")
            out.append("      - row_count_positive")
        out.append("    columns:")
        for col in rng.sample(COLUMNS, 4):
            out.append(f"      - name: {col}")
            out.append(f"        description: The {col.replace('_', ' ')}.")
            r = rng.random()
            if col == "id":
                out.append("        data_tests: [unique, not_null]")
            elif col == "status" and r < 0.7:
                out.append("        data_tests:")
                out.append("          - accepted_values:")
                out.append("              arguments:")
                out.append("                values: [open, shipped, closed]")
            elif r < 0.4:
                out.append("        tests:")
                out.append("          - not_null")
    return "\n".join(out) + "\n"


HEAVY_COLUMNS = COLUMNS + ["discount_cents", "tax_cents", "shipping_cents", "store_id",
                           "warehouse_id", "carrier", "promo_code", "is_gift", "payment_method",
                           "country_code", "postal_code", "loyalty_tier"]
# 3,000 models of the mid shape give a manifest of about 22 MiB.
MID_COLUMNS = 10
HEAVY_TYPES = ["varchar", "number(38,0)", "timestamp_ntz", "boolean", "date"]


def heavy_schema_yaml(rng, names, previous, columns=8):
    out = ["version: 2", "", "models:"]
    for name in names:
        out.append(f"  - name: {name}")
        out.append("    description: >")
        out.append(f"      Generated model {name}, one row per order line of the")
        out.append("      upstream layer, with amounts in cents and the audit columns.")
        out.append("    config:")
        out.append(f"      tags: [bench, {name[:3]}]")
        out.append("    meta:")
        out.append(f"      owner: team_{rng.randint(0, 9)}")
        out.append("      contains_pii: false")
        out.append("    data_tests:")
        out.append("      - row_count_positive")
        out.append("    columns:")
        for col in rng.sample(HEAVY_COLUMNS, columns):
            out.append(f"      - name: {col}")
            if rng.random() < 0.3:
                out.append("        description: |")
                out.append(f"          The {col.replace('_', ' ')} as the source system records it.")
                out.append("          Null until the record is complete.")
            else:
                out.append(f"        description: \"The {col.replace('_', ' ')} of the row.\"")
            out.append(f"        data_type: {rng.choice(HEAVY_TYPES)}")
            r = rng.random()
            if col == "id":
                out.append("        data_tests: [unique, not_null]")
            elif col in ("status", "channel", "currency") and r < 0.6:
                out.append("        data_tests:")
                out.append("          - accepted_values:")
                out.append("              arguments:")
                out.append("                values: ['open', 'shipped', 'closed', 'returned']")
                out.append("              config:")
                out.append("                severity: warn")
            elif col.endswith("_id") and previous and r < 0.3:
                out.append("        data_tests:")
                out.append("          - relationships:")
                out.append("              arguments:")
                out.append(f"                to: ref('{rng.choice(previous)}')")
                out.append("                field: id")
            elif r < 0.5:
                out.append("        data_tests:")
                out.append("          - not_null")
    return "\n".join(out) + "\n"


def sources_yaml(sources):
    out = ["version: 2", "", "sources:"]
    for source, tables in sources:
        out += [f"  - name: {source}", "    database: RAW", f"    schema: {source}",
                f"    description: Raw tables of {source}.", "    tables:"]
        for table in tables:
            out += [f"      - name: {table}", f"        description: Raw {table}.",
                    "        columns:", "          - name: id",
                    "            data_tests: [unique, not_null]"]
    return "\n".join(out) + "\n"


def main(argv=None):
    """Writes the project; returns the --config-forms record of inline
    materializations (model name -> (form, materialization)), or None."""
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--models", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--shape", choices=["default", "schema-heavy", "mid"], default="default")
    ap.add_argument("--config-forms", action="store_true",
                    help="inline configuration in dictionary and hook forms, and seeds")
    args = ap.parse_args(argv)
    rng = random.Random(args.seed)
    heavy_rng = random.Random(args.seed + 1)
    forms = ConfigForms(args.seed) if args.config_forms else None
    root = args.out
    if os.path.exists(root):
        shutil.rmtree(root)

    n = max(args.models, 3)
    n_staging = max(1, n * 3 // 10)
    n_inter = max(1, n * 3 // 10)
    n_marts = n - n_staging - n_inter
    n_sources = max(1, n_staging // (TABLES_PER_SOURCE * 2))

    write(os.path.join(root, "tarq_project.yml"),
          "name: bench\nprofile: bench\n\nmodels:\n  bench:\n    +materialized: view\n"
          "    staging:\n      +schema: staging\n    intermediate:\n      +schema: intermediate\n"
          "    marts:\n      +materialized: table\n      +schema: marts\n")

    sources = [(f"src_{s}", [f"table_{t}" for t in range(TABLES_PER_SOURCE)])
               for s in range(n_sources)]
    write(os.path.join(root, "models", "staging", "_sources.yml"), sources_yaml(sources))
    all_tables = [(s, t) for s, ts in sources for t in ts]

    layers = [("staging", "stg", n_staging), ("intermediate", "int", n_inter),
              ("marts", "fct", n_marts)]
    previous = []
    for layer, prefix, count in layers:
        names = [f"{prefix}_{i:05d}" for i in range(count)]
        for start in range(0, count, MODELS_PER_FOLDER):
            folder = os.path.join(root, "models", layer, f"group_{start // MODELS_PER_FOLDER:03d}")
            chunk = names[start:start + MODELS_PER_FOLDER]
            for name in chunk:
                if layer == "staging":
                    upstream, src = [], [rng.choice(all_tables)]
                else:
                    k = rng.randint(1, 3)
                    upstream = [("ref", m) for m in rng.sample(previous, min(k, len(previous)))]
                    src = []
                write(os.path.join(folder, f"{name}.sql"),
                      model_sql(rng, name, upstream, [("source", t) for t in src], forms))
            schema = schema_yaml(rng, chunk)
            if args.shape == "schema-heavy":
                # A generator of its own, so the models stay those of the
                # default shape.
                schema = heavy_schema_yaml(heavy_rng, chunk, previous)
            elif args.shape == "mid":
                schema = heavy_schema_yaml(heavy_rng, chunk, previous, MID_COLUMNS)
            write(os.path.join(folder, "_schema.yml"), schema)
        previous = names if layer == "staging" else previous + names

    for i, macro in enumerate(MACROS):
        write(os.path.join(root, "macros", f"{macro}.sql"),
              f"{{% macro {macro}(expr, scale={i}) %}}\n  round(cast({{{{ expr }}}} as numeric), "
              f"{{{{ scale }}}})\n{{% endmacro %}}\n")
    write(os.path.join(root, "tests", "generic", "row_count_positive.sql"),
          "{% test row_count_positive(model) %}\nselect 1 from (select count(*) as n from "
          "{{ model }}) c where n = 0\n{% endtest %}\n")
    marts = [f"fct_{i:05d}" for i in range(n_marts)]
    for i in range(max(1, n // 20)):
        m = rng.choice(marts)
        write(os.path.join(root, "tests", f"assert_{i:05d}_{m}.sql"),
              f"select id from {{{{ ref('{m}') }}}} where {{{{ coalesce_zero('amount_cents') }}}} < 0\n")
    if forms:
        forms.write_seeds(root)
        print(f"{len(forms.inline)} models declare their materialization inline")
    print(f"wrote {n} models to {root}")
    return forms.inline if forms else None


if __name__ == "__main__":
    main()
