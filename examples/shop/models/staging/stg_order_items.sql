select
    id as order_item_id,
    order_id,
    product_id,
    quantity,
    unit_price_cents
from {{ source('raw', 'order_items') }}
