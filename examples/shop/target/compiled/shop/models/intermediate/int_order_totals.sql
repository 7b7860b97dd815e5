

select
    items.order_id,
    count(*) as item_count,
    sum(items.quantity) as units,
    
    round(cast(sum(items.quantity * items.unit_price_cents) as numeric) / 100, 2)
 as order_total
from SHOP_DEV.analytics_staging.stg_order_items as items
join SHOP_DEV.analytics_staging.stg_products as products
    on products.product_id = items.product_id
group by items.order_id
