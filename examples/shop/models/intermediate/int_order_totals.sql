{{ config(materialized='table') }}

select
    items.order_id,
    count(*) as item_count,
    sum(items.quantity) as units,
    {{ cents_to_dollars('sum(items.quantity * items.unit_price_cents)') }} as order_total
from {{ ref('stg_order_items') }} as items
join {{ ref('stg_products') }} as products
    on products.product_id = items.product_id
group by items.order_id
