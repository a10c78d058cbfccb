#!/usr/bin/python3
# %% [markdown]
# # Grouping a CSV extract with pandas
#
# The admitted-care extract `examples/apc-extract.csv` (one row per episode)
# grouped by `velmar.pandas.group_frame`, exactly as
#
#     velmar group --method APC --columns examples/apc-extract.columns \
#       --spell-key PROVIDER_SPELL_ID --episode-order EPISODE_NO -o tables examples/apc-extract.csv
#
# groups it. Run it from the repository after building the default preset:
#
#     PYTHONPATH=python /usr/bin/python3 examples/python/group_extract.py [OUT_DIR]
#
# or cell by cell in an editor that understands `# %%` cells.

# %%
import sys
from pathlib import Path

import velmar
import velmar.pandas

EXAMPLES = Path(__file__).resolve().parents[1]
OUT_DIR = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("apc-extract-tables")

# %% [markdown]
# Read the extract as `velmar group` reads it: every cell the text it is, so
# that codes such as "06" keep their leading zero. Do not let pandas type the
# columns: `pandas.read_csv` without `dtype=str` reads "06" as the number 6,
# and no conversion gives the zero back (group_frame names such columns in a
# warning). `read_extract` also handles every bad row as the command line
# does, and its frames remember each row's file and line (the columns
# `velmar.source` and `velmar.line`), which the grouping's messages name.

# %%
extract = velmar.pandas.read_extract(EXAMPLES / "apc-extract.csv", spell_key="PROVIDER_SPELL_ID")
print(f"{len(extract)} episodes in {extract['PROVIDER_SPELL_ID'].nunique()} spells")

# %% [markdown]
# Group. The grouper prepares the bundled demo classification; pass
# `data_dir=` for real reference data.

# %%
grouper = velmar.Grouper()
tables = velmar.pandas.group_frame(
    extract,
    method="APC",
    columns=EXAMPLES / "apc-extract.columns",
    spell_key="PROVIDER_SPELL_ID",
    episode_order="EPISODE_NO",
    grouper=grouper,
)
summary = tables.summary
print(f"spells grouped {summary['spellsGrouped']}, rejected {summary['spellsRejected']}; "
      f"episodes with the error HRG {summary['episodesWithErrorHrg']}")

# %% [markdown]
# The spells' HRGs, most frequent first, and the grouping errors.

# %%
hrg_counts = tables.spells["HRG"].value_counts()
print(hrg_counts.to_string())

# %%
print(tables.errors.groupby(["Field", "Message"]).size().sort_values(ascending=False).to_string())

# %% [markdown]
# Write the four tables and the summary as `velmar group` writes them.

# %%
tables.write(OUT_DIR)
print(f"tables written to {OUT_DIR}/: " + ", ".join(f"{name}.csv" for name in velmar.pandas.TABLES))
